// The HTTP side where its bounds and answers failed users: through the built program on the demo layout, a busy
// HTTP port told once in the log and served once free, a live viewer that stops reading giving way to the next
// one, a viewer after one at one image a second getting every frame at once, and "dbgkillprocess" signalling the
// program but never a host process; through the wiring the application starts, a "measure" answer whose status
// line comes in two segments taken as the answer it is.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../http/HttpReceiver.h"
#include "../http/HttpTestSupport.h"
#include "AppProcess.h"
#include "HttpWiringRig.h"
#include "TempRoot.h"
#include "app/HttpWiring.h"
#include "core/CommunicationSettings.h"
#include "core/IncidentManager.h"
#include "core/VexoDevice.h"
#include "foundation/ChildProcess.h"
#include "foundation/PackagePaths.h"
#include "http/DeliveryLatch.h"
#include "http/HTTPSubscriber.h"
#include "http/Http.h"
#include "http/HttpReplies.h"
#include "http/HttpService.h"

namespace {

using app_test::ReadAll;
using app_test::WaitUntil;

const std::string kPartHeader = "Content-Type: image/jpeg\r\n";

// How many times text occurs in all.
size_t Occurrences(const std::string& all, const std::string& text) {
  size_t count = 0;
  for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++count;
  return count;
}

// Reads from fd until the data holds text, the peer closes or seconds pass without it; what came.
std::string ReadUntilHolds(int fd, const std::string& text, int seconds) {
  std::string data;
  char buffer[4096];
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (data.find(text) == std::string::npos && std::chrono::steady_clock::now() < limit) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

// The real times (seconds from the call) at which the next parts of a live stream arrive, until count have come,
// the peer closes or seconds pass.
std::vector<double> PartTimes(int fd, size_t count, int seconds) {
  std::vector<double> times;
  std::string data;
  char buffer[65536];
  const auto start = std::chrono::steady_clock::now();
  const auto limit = start + std::chrono::seconds(seconds);
  while (times.size() < count && std::chrono::steady_clock::now() < limit) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
    // Only what may still hold the start of a part header is kept.
    for (size_t at = data.find(kPartHeader); at != std::string::npos; at = data.find(kPartHeader)) {
      times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      data.erase(0, at + kPartHeader.size());
    }
    if (data.size() > kPartHeader.size()) data.erase(0, data.size() - kPartHeader.size());
  }
  return times;
}

// A live viewer whose receive buffer is as small as the kernel allows; -1 when it could not connect.
int SmallViewer(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int small = 4096;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0 ||
      !SendText(fd, "GET /getlive HTTP/1.0\r\n\r\n")) {
    close(fd);
    return -1;
  }
  return fd;
}

class HttpBounds : public app_test::DemoProgramTest {
 protected:
  std::string Get(const std::string& path) { return Exchange(httpPort_, "GET /" + path + " HTTP/1.0\r\n\r\n"); }
  std::string HostLog() { return ReadAll(root_ + "/var/log/vuro/host.log"); }
};

// One program start for all of it: the start is most of the time.
TEST_F(HttpBounds, BusyPortLiveViewerThatStopsReadingAndSignalsByName) {
  int heldPort = 0;
  int holder = -1;
  {
    SCOPED_TRACE("the HTTP port taken by another program: told once with the reason, served once free");
    // The port the configuration names, taken before the program starts.
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(0, bind(holder, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)));
    ASSERT_EQ(0, listen(holder, 4));
    ASSERT_EQ(0, getsockname(holder, reinterpret_cast<struct sockaddr*>(&address), &size));
    heldPort = ntohs(address.sin_port);
    LayOut("4x", heldPort);
    program_ = std::make_unique<app_test::Program>(root_);
    const std::string told = "HTTP port " + std::to_string(heldPort) +
                             " on 127.0.0.1 cannot be bound: Address already in use (errno 98), trying again every "
                             "100 ms";
    ASSERT_TRUE(WaitUntil(60, [&] { return LogText().find(told) != std::string::npos || !program_->Running(); }))
        << program_->Output();
    ASSERT_TRUE(program_->Running()) << program_->Output();
    close(holder);
    httpPort_ = WaitForHttpPort(*program_);
    ASSERT_EQ(heldPort, httpPort_) << program_->Output();
    // Every try but the last failed the same way, ten a second: the log tells it once (the console, below, too).
    EXPECT_EQ(1u, Occurrences(LogText(), told));
  }
  {
    SCOPED_TRACE("a live viewer that stops reading gives the stream to the next viewer within seconds");
    // Within the 5 s a live viewer may take nothing, and 5 s more or three times what the first viewer's first image
    // took (the same request uncontended, on this machine now), whichever is longer.
    const auto asked = std::chrono::steady_clock::now();
    int stuck = SmallViewer(httpPort_);
    ASSERT_GE(stuck, 0);
    ASSERT_NE(std::string::npos, ReadUntilHolds(stuck, kPartHeader, 30).find(kPartHeader));
    const double firstImage = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    // From here on it reads nothing; its socket buffers would hold the stream for a minute and more.
    const auto stopped = std::chrono::steady_clock::now();
    EXPECT_EQ(0u, Get("getlive").find(ReplyStreamingLimit));
    bool next = WaitUntil(5 + std::max(5, static_cast<int>(std::ceil(3 * firstImage))), [&] {
      int viewer = SmallViewer(httpPort_);
      bool streams = viewer >= 0 && ReadUntilHolds(viewer, kPartHeader, 2).find(kPartHeader) != std::string::npos;
      if (viewer >= 0) close(viewer);
      return streams;
    });
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                              stopped);
    EXPECT_TRUE(next) << "no image for the next viewer " << waited.count() << " ms after the first stopped reading ("
                      << firstImage << " s for its first image)";
    close(stuck);
  }
  {
    SCOPED_TRACE("after a short viewer at one image a second, the next viewer gets every frame at once");
    ASSERT_TRUE(WaitUntil(10, [&] { return Get("live_chrome") == ReplyLiveChromePage; }));
    int slow = ConnectTo(httpPort_);
    ASSERT_GE(slow, 0);
    ASSERT_TRUE(SendText(slow, "GET /getlive?fps=1 HTTP/1.0\r\n\r\n"));
    // The pace of one image every ten frames, in real time on this machine now.
    const std::vector<double> slowParts = PartTimes(slow, 3, 60);
    ASSERT_EQ(3u, slowParts.size());
    const double slowGap = (slowParts[2] - slowParts[0]) / 2;
    // The next viewer's connection opens while the first still watches (a browser's next page does), so the
    // connections never all end between the two.
    int next = ConnectTo(httpPort_);
    ASSERT_GE(next, 0);
    ASSERT_TRUE(SendText(next, "GET /getlive HTTP/1.0\r\n"));
    close(slow);
    ASSERT_TRUE(WaitUntil(10, [&] { return Get("live_chrome") == ReplyLiveChromePage; }));
    ASSERT_TRUE(SendText(next, "\r\n"));
    // Every frame within the time of four images at the first viewer's pace: forty frames, at least eight parts.
    const int window = std::max(1, static_cast<int>(std::ceil(4 * slowGap)));
    const std::vector<double> nextParts = PartTimes(next, 8, window);
    EXPECT_EQ(8u, nextParts.size()) << "in " << window << " s, when the first viewer had an image every " << slowGap
                                    << " s";
    close(next);
  }
  {
    SCOPED_TRACE("dbgkillprocess with a host process's name signals nothing on the host");
    // A host process of a name no other has: a copy of sleep.
    const std::string name = "cwkill" + std::to_string(getpid() % 100000);
    const std::string copy = base_ + "/" + name;
    {
      std::ifstream in("/bin/sleep", std::ios::binary);
      std::ofstream out(copy, std::ios::binary);
      out << in.rdbuf();
    }
    ASSERT_EQ(0, chmod(copy.c_str(), 0755));
    pid_t sleeper = SpawnWithPipes1Arg(copy.c_str(), "60", nullptr, nullptr);
    ASSERT_GT(sleeper, 0);
    // The simulated platform runs no process of that name: "NOK", and the request is in its host log.
    EXPECT_EQ(ReplyNok, Get("dbgkillprocess?name=" + name + "&signal=15"));
    EXPECT_NE(std::string::npos, HostLog().find(" signal " + name + " 15\n")) << HostLog();
    EXPECT_EQ(0, waitpid(sleeper, nullptr, WNOHANG));
    kill(sleeper, SIGKILL);
    WaitChildExitCode(sleeper);
  }
  SCOPED_TRACE("dbgkillprocess with the program's own name answers OK and signals the program");
  const std::string program = CURBWARDEN_PROGRAM;
  const std::string own = program.substr(program.rfind('/') + 1);
  EXPECT_EQ(ReplyOk, Get("dbgkillprocess?name=" + own + "&signal=15"));
  // The signal follows the answer.
  EXPECT_TRUE(WaitUntil(10, [&] { return HostLog().find(" signal " + own + " 15\n") != std::string::npos; }))
      << HostLog();
  // SIGTERM: the ordinary stop.
  EXPECT_EQ(0, program_->WaitExit(60)) << program_->Output();
  EXPECT_EQ(1u, Occurrences(program_->Output(), "bind returns 98\n"));
}

// The analysis is asked to stop the HTTP live stream only when a viewer's end leaves none: the ends of other
// requests ask it nothing (before, every one asked it, and while its queue was full each refusal was logged for
// nobody, turning the log over). At level 5 the analysis logs every stop it is asked.
TEST_F(HttpBounds, OnlyAViewersEndAsksTheAnalysisToStopItsStream) {
  ASSERT_NO_FATAL_FAILURE(StartOnDemo());
  const std::string level =
      "<Config><Pars Module=\"log\"><Par Var=\"logLevel\" Val=\"5\" Type=\"Int\"/></Pars></Config>";
  ASSERT_EQ(Exchange(httpPort_, "POST /setconfig HTTP/1.0\r\nContent-Length: " + std::to_string(level.size()) +
                                    "\r\n\r\n" + level),
            ReplyOk);
  // Two viewers, with 40 other requests before each: the second viewer's stop, once logged, comes after every stop
  // asked before it.
  const std::string stopped = "STOPLIVE Source=[HTTP]";
  for (size_t viewers = 1; viewers <= 2; ++viewers) {
    for (int i = 0; i < 40; ++i) EXPECT_EQ(Get("getprotocolversion"), ReplyProtocolVersion);
    const int viewer = ConnectTo(httpPort_);
    ASSERT_GE(viewer, 0);
    ASSERT_TRUE(SendText(viewer, "GET /getlive HTTP/1.0\r\n\r\n"));
    // Its first image: the analysis's stream runs.
    EXPECT_NE(ReadUntilHolds(viewer, kPartHeader, 30).find(kPartHeader), std::string::npos);
    close(viewer);
    ASSERT_TRUE(WaitUntil(30, [&] { return Occurrences(LogText(), stopped) == viewers; }))
        << program_->Output().substr(0, 2000);
  }
  const std::string log = LogText();
  EXPECT_EQ(Occurrences(log.substr(0, log.rfind(stopped)), "STOPLIVE 0"), 1u);
}

const char kName[] = "00408C0000B3";

// A receiver whose answer to a "measure" comes in two segments has the measure once, and its queue moves on.
TEST(HttpWiringMeasure, AnAnswerWhoseStatusLineComesInTwoSegmentsDeliversTheMeasureOnce) {
  TempRoot root;
  ASSERT_FALSE(root.Path().empty());
  SetUpPackageDirs("curbwarden", kName);
  const int savedPort = CommunicationSettings::Global().GetHttpPort();
  CommunicationSettings::Global().SetHttpPort(0);
  VexoDevice device;
  IncidentManager incidents;
  ImageProcessingCommandQueue queue;
  std::unique_ptr<HttpWiring> wiring = StartHttpWiringOn(device, incidents, queue, root.Path(), kName, 180);
  ASSERT_TRUE(wiring);
  int port = 0;
  ASSERT_TRUE(WaitFor([&] { return (port = HttpBoundPort()) != 0; }));

  HttpReceiver receiver;
  receiver.SplitStatusLine(true);
  EXPECT_EQ(ReplyOk, Exchange(port, "GET /subscription?IPAddress=127.0.0.1&timeout=600&mode=MEASURE&Port=" +
                                        std::to_string(receiver.Port()) + " HTTP/1.0\r\n\r\n"));
  auto latch = std::make_shared<DeliveryLatch>(1);
  HttpHubPointer.load()->Post("measure", "<MeasureCamera />", kModeMeasure, 2, latch);
  EXPECT_TRUE(latch->Wait(10000));
  EXPECT_EQ(receiver.Lines(), std::vector<std::string>({"POST /measure HTTP/1.1"}));
  EXPECT_FALSE(HttpHubPointer.load()->HasFailingSubscriber());

  wiring->Stop();
  incidents.Stop();
  CommunicationSettings::Global().SetHttpPort(savedPort);
}

}  // namespace
