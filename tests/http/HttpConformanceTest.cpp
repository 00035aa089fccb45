// Outside clients against the in-process server on 127.0.0.1: Debian curl (HTTP/1.0 and 1.1) and Python's
// http.client read the status line, headers and body and see the close, for answers and refusals alike.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "HttpTestSupport.h"
#include "foundation/ChildProcess.h"

namespace {

// Runs a program with up to eight arguments; its standard output.
std::string RunProgram(const char* program, const std::vector<std::string>& args, int* status) {
  // Slots beyond the given arguments stay null. A ninth argument would be dropped without notice,
  // so callers must keep to eight.
  const char* a[8] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  for (size_t i = 0; i < args.size() && i < 8; ++i) a[i] = args[i].c_str();
  int out = -1;
  pid_t pid = SpawnWithPipes8Args(program, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], nullptr, &out);
  // The status is left untouched here, so callers start it at -1 to keep a failed launch from
  // passing as exit code 0.
  if (pid < 0) return "<no child>";
  // Output is read to its end before the child is waited for. The other way round, a child filling
  // the pipe would block and the wait would never return.
  std::string data;
  char buffer[4096];
  ssize_t n;
  while ((n = read(out, buffer, sizeof(buffer))) > 0) data.append(buffer, static_cast<size_t>(n));
  close(out);
  *status = WaitChildExitCode(pid);
  return data;
}

class HttpConformance : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test bodies from running, so a machine without these programs
    // reports skips rather than failures.
    if (access("/usr/bin/curl", X_OK) != 0 || access("/usr/bin/python3", X_OK) != 0) {
      GTEST_SKIP() << "curl or python3 missing: run scripts/install-deps.sh";
    }
    port_ = runner_.Port();
    ASSERT_NE(port_, 0);
    base_ = "http://127.0.0.1:" + std::to_string(port_);
  }
  FakeHttpDevice device_;
  ServiceRunner runner_{&device_};
  int port_ = 0;
  std::string base_;
};

TEST_F(HttpConformance, CurlReadsStatusHeadersAndBodyOverBothVersions) {
  for (const char* version : {"--http1.0", "--http1.1"}) {
    int status = -1;
    std::string out = RunProgram("/usr/bin/curl", {"-sS", "-i", version, "--max-time", "20", base_ + "/getsomething"},
                                 &status);
    EXPECT_EQ(status, 0) << version;
    // The answer says HTTP/1.0 even to a 1.1 request, and its length of 7 is that of UNKNOWN. The
    // exact match would also catch an added or reordered header.
    EXPECT_EQ(out, "HTTP/1.0 200 OK\r\nContent-Length: 7\r\nContent-type: text/plain\r\n\r\nUNKNOWN") << version;
  }
}

TEST_F(HttpConformance, CurlSeesA431ForAnOversizedHeader) {
  int status = -1;
  // Option values are joined to their flags where possible: this makes seven arguments, while
  // written apart they would be ten and overrun RunProgram's eight.
  std::string out = RunProgram("/usr/bin/curl",
                               {"-sS", "-o/dev/null", "-w%{http_code}", "-H",
                                "X-Filler: " + std::string(3000, 'a'), "-m20", base_ + "/x"},
                               &status);
  EXPECT_EQ(out, "431");
}

TEST_F(HttpConformance, PythonHttpClientReadsAnswerAndRefusal) {
  // http.client gives the version as 10 for HTTP/1.0. The second request declares a length that is
  // not a number and must get a 400 with an empty body, hence the True in the expected output.
  const std::string script =
      "import http.client,sys\n"
      "port=int(sys.argv[1])\n"
      "c=http.client.HTTPConnection('127.0.0.1',port,timeout=20)\n"
      "c.request('GET','/nosuch')\n"
      "r=c.getresponse()\n"
      "print(r.status,r.version,r.getheader('Content-Length'),r.getheader('Content-type'),r.read().decode())\n"
      "c.close()\n"
      "c=http.client.HTTPConnection('127.0.0.1',port,timeout=20)\n"
      "c.putrequest('POST','/settuning')\n"
      "c.putheader('Content-Length','abc')\n"
      "c.endheaders()\n"
      "r=c.getresponse()\n"
      "print(r.status,r.read()==b'')\n";
  int status = -1;
  std::string out = RunProgram("/usr/bin/python3", {"-c", script, std::to_string(port_)}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "200 10 7 text/plain UNKNOWN\n400 True\n");
}

}  // namespace
