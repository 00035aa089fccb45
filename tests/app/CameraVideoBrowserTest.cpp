// The simulated camera's own video in a real browser, as a user of the demo opens it: the program on the demo's
// layout and scene, headless Chromium on the page the platform serves once the first incident has begun, and the
// lanes' outlines and the incident's timer on the screenshot; and a viewer that keeps sending, which costs the
// program nothing beside an idle one.
#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "AppProcess.h"
#include "ProgramProbe.h"

namespace {

using app_test::kPython;
using app_test::ReadAll;
using app_test::RunToEnd;
using app_test::WaitUntil;

const std::string kColours = std::string(CURBWARDEN_SOURCE_DIR) + "/tests/app/picture_colours.py";

class CameraVideo : public app_test::DemoProgramTest {
 protected:
  // The port the platform names in "var/log/vuro/video.log"; 0 when it names none within the bound.
  int VideoPort() {
    const std::string at = "at http://127.0.0.1:";
    std::string log;
    WaitUntil(30, [&] { return (log = ReadAll(root_ + "/var/log/vuro/video.log")).find(at) != std::string::npos; });
    const size_t found = log.find(at);
    return found == std::string::npos ? 0 : std::atoi(log.c_str() + found + at.size());
  }

  // For each colour ("<red>,<green>,<blue>,<tolerance>"), the pixels of the screenshot near it in the box;
  // empty when the count fails.
  std::vector<int> Count(const std::string& shot, int left, int top, int right, int bottom,
                         const std::vector<std::string>& colours) {
    const std::string out = base_ + "/colours.out";
    std::vector<std::string> argv = {kPython, kColours, shot};
    for (int value : {left, top, right, bottom}) argv.push_back(std::to_string(value));
    argv.insert(argv.end(), colours.begin(), colours.end());
    if (RunToEnd(argv, "", out) != 0) return {};
    std::istringstream counts(ReadAll(out));
    std::vector<int> found;
    for (int count; counts >> count;) found.push_back(count);
    return found.size() == colours.size() ? found : std::vector<int>();
  }

  // The processor time (clock ticks) the program's thread that serves the video has spent; -1 when there is none.
  static long long VideoThreadTicks(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir(tasks.c_str()), closedir);
    while (struct dirent* entry = folder ? readdir(folder.get()) : nullptr) {
      if (entry->d_name[0] == '.') continue;
      const std::string task = tasks + "/" + entry->d_name;
      if (ReadAll(task + "/comm") != "vuro_video\n") continue;
      const std::string stat = ReadAll(task + "/stat");
      const size_t close = stat.rfind(')');
      long long user = 0, system = 0;
      if (close != std::string::npos &&
          std::sscanf(stat.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lld %lld", &user,
                      &system) == 2) {
        return user + system;
      }
    }
    return -1;
  }
};

// The demo's stream is 640 x 480 and its mask is drawn at that size, so the page's picture (at the page's top left
// corner) puts the overlays where the mask's coordinates say. The stopped vehicle's timer sits at about (294, 188)
// to (406, 296): a disc in the incidents' red (217, 27, 58) as far as its sector has grown (none in the first 5 s of
// each minute) and grey (180, 180, 180 at alpha 204 over the road: 165) for the rest, with its minutes and ring in
// black. The two lanes' outlines, in their outline's grey (210, 210, 210), run over the road's near part below it,
// where the scene's own road is much darker (at most 180) and no vehicle passes while the incident lasts.
TEST_F(CameraVideo, LaneOutlinesAndTheIncidentsTimerAreOnTheVideoInHeadlessChromium) {
  const std::string chromium = app_test::Chromium();
  ASSERT_FALSE(chromium.empty()) << "chromium is not installed (scripts/deps/app-tests.txt: make deps)";
  ASSERT_NO_FATAL_FAILURE(StartOnDemo());
  const int port = VideoPort();
  ASSERT_GT(port, 0) << ReadAll(root_ + "/var/log/vuro/video.log");
  const std::string shot = base_ + "/video.png";
  const std::vector<std::string> browse = app_test::ChromiumScreenshot(
      chromium, base_ + "/browser", 660, 560, 3000, shot, "http://127.0.0.1:" + std::to_string(port) + "/");
  // The first incident begins about 100 s into the scene, 25 s at the demo's pace; its timer shows until the
  // incident ends, about 85 s later.
  ASSERT_TRUE(WaitUntil(240, [&] {
    return LogText().find("Start of Incident;Type=[ParkingViolation]") != std::string::npos || !program_->Running();
  })) << program_->Output().substr(0, 2000);
  ASSERT_TRUE(program_->Running());
  std::vector<int> timer, lanes;
  auto seen = [&] { return timer.size() == 3 && timer[0] + timer[1] > 3000 && timer[2] > 400 && lanes[0] > 1000; };
  // A slow start may leave a screenshot before the first picture, and a loaded machine one before the timer's first
  // picture: tries while the incident lasts, each a full page load.
  const auto lasts = [&] { return LogText().find("Stop of Incident;Type=[ParkingViolation]") == std::string::npos; };
  for (int attempt = 0; attempt < 10 && !seen() && (attempt == 0 || lasts()); ++attempt) {
    ASSERT_EQ(0, RunToEnd(browse, "", base_ + "/browser.out", base_)) << ReadAll(base_ + "/browser.out");
    timer = Count(shot, 290, 185, 410, 300, {"217,27,58,45", "165,165,165,14", "0,0,0,40"});
    lanes = Count(shot, 150, 330, 500, 470, {"210,210,210,25"});
    ASSERT_EQ(timer.size(), 3u);
    ASSERT_EQ(lanes.size(), 1u);
  }
  EXPECT_GT(timer[0] + timer[1], 3000) << "no timer disc on the video: red " << timer[0] << ", grey " << timer[1];
  EXPECT_GT(timer[2], 400) << "no timer minutes or ring on the video";
  EXPECT_GT(lanes[0], 1000) << "no lane outline on the video";
}

// A viewer has nothing to send after its request: one that keeps sending (here as fast as the program reads) is
// closed once past the allowance, and over the same span the thread that serves the video spends within 5 % of a
// core of what it spends for an idle viewer alone, measured before and after (the program's other threads, the
// analysis first, vary more than that with the scene). Before, it was never closed, and the video thread read and
// passed over its bytes at about 0.7 of a core for as long as it watched.
TEST_F(CameraVideo, AViewerThatKeepsSendingIsClosedAndCostsNoMoreThanAnIdleOne) {
  ASSERT_NO_FATAL_FAILURE(StartOnDemo());
  const int port = VideoPort();
  ASSERT_GT(port, 0) << ReadAll(root_ + "/var/log/vuro/video.log");
  const pid_t pid = program_->Pid();
  const std::string watch = "GET /vuro-cgi/mjpg/video.cgi?camera=1 HTTP/1.1\r\nHost: camera\r\n\r\n";
  // Reads a viewer's pictures until its head and a picture came (the stream is there); false when it ended first.
  auto watching = [](int fd) {
    std::string got;
    return WaitUntil(60, [&] {
      char chunk[65536];
      const ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n > 0) got.append(chunk, static_cast<size_t>(n));
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
      return got.find("\r\n\r\n--videoframe") != std::string::npos;
    }) && got.find("HTTP/1.0 200 OK\r\n") == 0;
  };
  const int idle = app_test::RawConnect(port);
  ASSERT_GE(idle, 0);
  ASSERT_TRUE(app_test::SendAllBytes(idle, watch));
  ASSERT_TRUE(watching(idle));

  constexpr auto kSpan = std::chrono::seconds(3);
  const long long kTicksPerSecond = sysconf(_SC_CLK_TCK);
  // The program's ticks over one span, the idle viewer reading its pictures throughout; with a sender, also whether
  // the program closed it within the span.
  auto span = [&](int sender, bool* closed) {
    const std::string junk(65536, 'x');
    const long long before = VideoThreadTicks(pid);
    const auto end = std::chrono::steady_clock::now() + kSpan;
    while (std::chrono::steady_clock::now() < end) {
      std::vector<pollfd> fds = {{idle, POLLIN, 0}};
      if (sender >= 0 && !*closed) fds.push_back({sender, POLLIN | POLLOUT, 0});
      poll(fds.data(), fds.size(), 10);
      char chunk[65536];
      while (recv(idle, chunk, sizeof chunk, MSG_DONTWAIT) > 0) {
      }
      if (fds.size() < 2) continue;
      // The sender reads its own pictures too, and sends whenever it can.
      ssize_t n = recv(sender, chunk, sizeof chunk, MSG_DONTWAIT);
      while (n > 0) n = recv(sender, chunk, sizeof chunk, MSG_DONTWAIT);
      const bool ended = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
      const ssize_t sent = ended ? -1 : send(sender, junk.data(), junk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (ended || (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) *closed = true;
    }
    return VideoThreadTicks(pid) - before;
  };
  bool unused = false;
  const long long first = span(-1, &unused);
  const int sender = app_test::RawConnect(port);
  ASSERT_GE(sender, 0);
  ASSERT_TRUE(app_test::SendAllBytes(sender, watch));
  ASSERT_TRUE(watching(sender));
  bool closed = false;
  const long long sending = span(sender, &closed);
  close(sender);
  const long long after = span(-1, &unused);
  close(idle);
  ASSERT_GE(first, 0) << "no thread named vuro_video";
  ASSERT_GE(after, 0);
  EXPECT_TRUE(closed) << "a viewer sending after its request was not closed";
  EXPECT_LE(sending, std::max(first, after) + kTicksPerSecond * kSpan.count() * 5 / 100)
      << "ticks beside an idle viewer: " << first << " before, " << after << " after; beside a sender: " << sending;
}

}  // namespace
