// The HTTP interface of the built program on the simulated camera, as its users reach it: curl, Python's
// http.client, a browser, and the README's own examples. Each test lays out the demo root in a temporary folder
// with "http_port" 0, so the kernel picks the port, and reads the bound port from the application's start log.
#include <setjmp.h>

#include <gtest/gtest.h>

#include <cstdio>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include <atomic>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../http/HttpTestSupport.h"
#include "AppProcess.h"
#include "app/AnalysisSize.h"

namespace {

using app_test::kPython;
using app_test::Program;
using app_test::ReadAll;
using app_test::RunToEnd;
using app_test::WaitUntil;

const std::string kConformance = std::string(CURBWARDEN_SOURCE_DIR) + "/tests/app/http_conformance.py";

class ApplicationHttp : public app_test::DemoProgramTest {
 protected:
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(httpPort_) + "/" + path;
  }

  // Runs a bash command line in the base folder; its exit status, with its output (both streams) in *out.
  int Shell(const std::string& command, std::string* out) {
    const std::string output = base_ + "/shell.out";
    int status = RunToEnd({"/bin/bash", "-c", command}, "", output, base_);
    if (out != nullptr) *out = ReadAll(output);
    return status;
  }
};

// A JPEG decoded whole with libjpeg: its size and every grey level it holds.
struct DecodedJpeg {
  bool ok = false;
  int width = 0;
  int height = 0;
  std::set<int> levels;
};

struct JpegErrorJump {
  jpeg_error_mgr manager;
  jmp_buf jump;
};

void ErrorExit(j_common_ptr info) { longjmp(reinterpret_cast<JpegErrorJump*>(info->err)->jump, 1); }

DecodedJpeg Decode(const std::string& bytes) {
  DecodedJpeg result;
  jpeg_decompress_struct info{};
  JpegErrorJump errors{};
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = ErrorExit;
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_decompress(&info);
    result.ok = false;
    return result;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&info);
    return result;
  }
  info.out_color_space = JCS_GRAYSCALE;
  jpeg_start_decompress(&info);
  std::vector<unsigned char> row(info.output_width);
  while (info.output_scanline < info.output_height) {
    unsigned char* rows[] = {row.data()};
    jpeg_read_scanlines(&info, rows, 1);
    for (unsigned char level : row) result.levels.insert(level);
  }
  result.width = static_cast<int>(info.output_width);
  result.height = static_cast<int>(info.output_height);
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  result.ok = true;
  return result;
}

TEST_F(ApplicationHttp, StandardClientsReadStatusHeadersBodyAndClose) {
  ASSERT_NO_FATAL_FAILURE(StartOnDemo());
  std::string out;
  // curl -i shows the reply as it came; both protocol versions get the same HTTP/1.0 answer.
  for (const char* version : {"--http1.0", "--http1.1"}) {
    ASSERT_EQ(0, Shell(std::string("curl -sS -i ") + version + " " + Url("getprotocolversion"), &out)) << out;
    EXPECT_EQ("HTTP/1.0 200 OK\r\nContent-Length: 8\r\nContent-type: text/plain\r\n\r\nV2.1R2E3", out) << version;
  }
  ASSERT_EQ(0, Shell("curl -sS -i --http1.0 " + Url("GETINFO"), &out)) << out;
  EXPECT_EQ(0u, out.find("HTTP/1.0 200 OK\r\nContent-Length: ")) << out;
  EXPECT_NE(std::string::npos, out.find("\r\n\r\n<Info><TagList>")) << out;
  // Refused before any handler, each followed by a request that still answers.
  struct Refusal {
    std::string options;
    std::string statusLine;
  };
  const std::vector<Refusal> refusals = {
      {"-X POST -H 'Content-Length: 1x'", "HTTP/1.0 400 Bad Request"},
      {"-X POST -H 'Content-Length: 9999999'", "HTTP/1.0 413 Payload Too Large"},
      {"-H 'X-Long: " + std::string(3000, 'a') + "'", "HTTP/1.0 431 Request Header Fields Too Large"},
  };
  for (const Refusal& refusal : refusals) {
    ASSERT_EQ(0, Shell("curl -sS -i " + refusal.options + " " + Url("setconfig"), &out)) << out;
    EXPECT_EQ(refusal.statusLine + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", out);
    ASSERT_EQ(0, Shell("curl -sS " + Url("getprotocolversion"), &out)) << out;
    EXPECT_EQ("V2.1R2E3", out);
  }

  // Python's http.client and plain sockets, including the first part of the live stream.
  EXPECT_EQ(0, Shell(std::string(kPython) + " " + kConformance + " client 127.0.0.1 " + std::to_string(httpPort_),
                     &out))
      << out;
  // curl's view of the live stream up to its first whole JPEG; the reader ends the transfer. A live client that
  // comes while the previous one is still being reaped is refused with a text answer and tries again.
  const std::string live = "curl -sS -i -N " + Url("getlive") + " | " + kPython + " " + kConformance + " live-part";
  EXPECT_TRUE(WaitUntil(30, [&] { return Shell(live, &out) == 0; })) << out;

  program_->Signal(SIGTERM);
  EXPECT_EQ(0, program_->WaitExit(60)) << program_->Output();
  EXPECT_NE(std::string::npos, LogText().find("Stopping HTTP service"));
}

TEST_F(ApplicationHttp, GetsnapAnswersWithAJpegOfTheAnalysisSize) {
  ASSERT_NO_FATAL_FAILURE(StartOnDemo());
  const AnalysisSize size = ComputeAnalysisSize(640, 480);  // the simulated camera's view
  std::string out;
  ASSERT_EQ(0, Shell("curl -sS -D snap.head -o snap.jpg " + Url("getsnap"), &out)) << out;
  const std::string head = ReadAll(base_ + "/snap.head");
  EXPECT_EQ(0u, head.find("HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: ")) << head;
  EXPECT_NE(std::string::npos, head.find("\r\nReduction: 2\r\n")) << head;
  const DecodedJpeg jpeg = Decode(ReadAll(base_ + "/snap.jpg"));
  ASSERT_TRUE(jpeg.ok) << "not a JPEG: " << ReadAll(base_ + "/snap.jpg").substr(0, 40);
  EXPECT_EQ(size.width, jpeg.width);
  EXPECT_EQ(size.height, jpeg.height);
  EXPECT_GT(jpeg.levels.size(), 16u) << "a flat image, not the scene";

  // Clients asking again as soon as each image comes, faster than the analysis makes them, all get images: they
  // share the request already asked, so their requests do not fill the analysis's command queue (which answered
  // the extra ones with "NOK").
  constexpr int kClients = 16;
  constexpr int kEach = 40;
  std::atomic<int> images{0};
  std::atomic<int> others{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        const std::string reply = Exchange(httpPort_, "GET /getsnap HTTP/1.0\r\n\r\n");
        ++(reply.find("\r\n\r\n\xff\xd8") != std::string::npos ? images : others);
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(others.load(), 0);
  EXPECT_EQ(images.load(), kClients * kEach);
}

// The bug report a support engineer fetches holds the camera platform's parameter dump beside the configuration.
TEST_F(ApplicationHttp, BugReportHoldsThePlatformParameters) {
  ASSERT_NO_FATAL_FAILURE(StartOnDemo());
  std::string out;
  ASSERT_EQ(0, Shell("curl -sS -o report.tar.gz " + Url("dbggetbugreport") + " && tar -tzf report.tar.gz", &out))
      << out;
  EXPECT_NE(std::string::npos, out.find("/axconfigparam.txt\n")) << out;
  EXPECT_NE(std::string::npos, out.find("/verinfo.txt\n")) << out;
  ASSERT_EQ(0, Shell("tar -xzf report.tar.gz --wildcards '*/axconfigparam.txt' -O", &out)) << out;
  EXPECT_EQ(0u, out.find("root.")) << out.substr(0, 200);
}

// The README's first HTTP examples ("Talking to the device", "Over HTTP"), run as written with the port substituted;
// each has what its answer must hold.
TEST_F(ApplicationHttp, ReadmeExamples) {
  const std::string readme = ReadAll(std::string(CURBWARDEN_SOURCE_DIR) + "/README.md");
  const size_t talking = readme.find("\n## Talking to the device\n");
  ASSERT_NE(std::string::npos, talking);
  const size_t section = readme.find("\n### Over HTTP\n", talking);
  ASSERT_NE(std::string::npos, section);
  const size_t sectionEnd = readme.find("\n#", section + 1);
  std::istringstream lines(readme.substr(section, sectionEnd - section));
  std::vector<std::string> examples;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("    curl ", 0) == 0) examples.push_back(line.substr(4));
  }
  ASSERT_GE(examples.size(), 5u);
  struct Expectation {
    std::string word;
    std::vector<std::string> holds;  // in the output, or in the file the example saves
    std::string file;
  };
  const std::vector<Expectation> expectations = {
      {"/getstatus", {"<Status><TagList>", "<Tag "}, ""},
      {"/getprotocolversion", {"HTTP/1.0 200 OK\r\n", "\r\n\r\nV2.1R2E3"}, ""},
      {"/getinfo", {"<Info><TagList>"}, ""},
      {"/getutctime", {"<"}, ""},
      {"/getsnap", {"\xff\xd8\xff"}, "snap.jpg"},
      {"/subscription?", {"OK"}, ""},
      {"/getsubscriptionlist", {"127.0.0.1", "9000"}, ""},
      {"/removesubscription?", {"OK"}, ""},
  };
  ASSERT_NO_FATAL_FAILURE(StartOnDemo());
  const std::string demoAddress = "127.0.0.1:8080";
  for (std::string example : examples) {
    const Expectation* expected = nullptr;
    for (const Expectation& e : expectations) {
      if (example.find(e.word) != std::string::npos) expected = &e;
    }
    ASSERT_NE(nullptr, expected) << "an example this test does not know: " << example;
    for (size_t at; (at = example.find(demoAddress)) != std::string::npos;) {
      example.replace(at, demoAddress.size(), "127.0.0.1:" + std::to_string(httpPort_));
    }
    std::string out;
    ASSERT_EQ(0, Shell(example, &out)) << example << "\n" << out;
    const std::string answer = expected->file.empty() ? out : ReadAll(base_ + "/" + expected->file);
    for (const std::string& piece : expected->holds) {
      EXPECT_NE(std::string::npos, answer.find(piece)) << example << "\n" << answer.substr(0, 300);
    }
    EXPECT_EQ(std::string::npos, out.find("NOK")) << example << "\n" << out;
  }
}

// The live page in a real browser: headless Chromium takes a screenshot once the stream has run for a few
// seconds, and the image area of the page is not blank.
TEST_F(ApplicationHttp, LiveChromeShowsTheLiveImageInHeadlessChromium) {
  const std::string chromium = app_test::Chromium();
  ASSERT_FALSE(chromium.empty()) << "chromium is not installed (scripts/deps/app-tests.txt: make deps)";
  ASSERT_NO_FATAL_FAILURE(StartOnDemo());
  const std::string shot = base_ + "/live.png";
  const std::vector<std::string> browse =
      app_test::ChromiumScreenshot(chromium, base_ + "/browser", 400, 300, 4000, shot, Url("live_chrome"));
  // Colours inside the image's place on the page (the body's 8-pixel margin, the analysis size).
  const AnalysisSize size = ComputeAnalysisSize(640, 480);
  const std::string count = std::string(kPython) + " -c 'import sys; from PIL import Image; " +
                            "im = Image.open(sys.argv[1]).convert(\"RGB\").crop((8, 8, " +
                            std::to_string(8 + size.width) + ", " + std::to_string(8 + size.height) +
                            ")); print(len(im.getcolors(1 << 24)))' " + shot;
  // A slow start may leave the first screenshot before the first frame: a few tries, each a full page load.
  std::string out;
  int colours = 0;
  for (int attempt = 0; attempt < 3 && colours <= 16; ++attempt) {
    ASSERT_EQ(0, RunToEnd(browse, "", base_ + "/browser.out", base_)) << ReadAll(base_ + "/browser.out");
    ASSERT_EQ(0, Shell(count, &out)) << out;
    colours = std::atoi(out.c_str());
  }
  EXPECT_GT(colours, 16) << "the live image area is blank";
}

}  // namespace
