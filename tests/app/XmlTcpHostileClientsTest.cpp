// The built program on the demo layout, with its product limits, against XML-over-TCP clients that try to make it
// hold memory: frames announced long and left incomplete, and floods of large frames. Its resident memory stays
// within a stated bound meanwhile and a well-behaved client is answered.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AppProcess.h"
#include "ProgramProbe.h"
#include "vnxcat/VnxClient.h"

namespace {

using app_test::Program;
using app_test::ProgramPid;
using app_test::RawConnect;

// Growth of the program's resident memory allowed while the hostile clients run. Without the limits the partial
// frames alone held 64 x 16 MiB, and the floods piled up every frame sent.
constexpr long kRssGrowthBoundKb = 192 * 1024;
// Frames of 4 MiB each flooding client sends.
constexpr int kFrames = 12;

class XmlTcpHostileClients : public app_test::DemoRootTest {
 protected:
  bool Connect(VnxClient* client, Program* program) {
    return app_test::WaitUntil(30, [&] { return !program->Running() || client->Connect("127.0.0.1", port_); }) &&
           program->Running();
  }
  // Asks for the device's enumeration and waits for the answer; every wait is bounded.
  bool Enumerated(VnxClient* client, int seconds) {
    if (!client->Send("<VNX source=\"watch\"><ReqAnaEnum /></VNX>")) return false;
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::string text;
    while (std::chrono::steady_clock::now() < limit) {
      if (!client->Receive(&text, 200)) {
        if (client->TimedOut()) continue;
        return false;
      }
      if (text.find("<AnaEnum") != std::string::npos) return true;
    }
    return false;
  }
  // Keeps asking while the hostile clients run; the largest resident size seen and whether every answer came.
  bool WatchWhile(VnxClient* watch, pid_t pid, const std::function<bool()>& running, long* largestKb) {
    bool answered = true;
    do {
      *largestKb = std::max(*largestKb, ResidentKb(pid));
      answered = Enumerated(watch, 20) && answered;
      *largestKb = std::max(*largestKb, ResidentKb(pid));
    } while (answered && running());
    return answered;
  }

  app_test::SmallSanitizerQuarantine quarantine_;
};

TEST_F(XmlTcpHostileClients, MemoryStaysBoundedAndOthersAreAnswered) {
  LayOut("20x");
  Program program(root_);
  VnxClient watch;
  ASSERT_TRUE(Connect(&watch, &program)) << program.Output();
  ASSERT_TRUE(Enumerated(&watch, 30)) << program.Output();
  const pid_t pid = ProgramPid();
  ASSERT_GT(pid, 0);
  const long baseKb = ResidentKb(pid);
  ASSERT_GT(baseKb, 0);

  // 64 connections announce 16 MiB each and send 8 bytes of it.
  std::vector<int> partial;
  for (int i = 0; i < 64; ++i) {
    int fd = RawConnect(port_);
    ASSERT_GE(fd, 0);
    const std::string start = app_test::VnxLength(16u << 20) + "<VNX sou";
    ASSERT_EQ(send(fd, start.data(), start.size(), MSG_NOSIGNAL), static_cast<ssize_t>(start.size()));
    partial.push_back(fd);
  }
  long largestKb = baseKb;
  int rounds = 0;
  EXPECT_TRUE(WatchWhile(&watch, pid, [&] { return ++rounds < 3; }, &largestKb)) << program.Output();
  EXPECT_LT(largestKb - baseKb, kRssGrowthBoundKb) << "partial frames";
  for (int fd : partial) close(fd);

  // Six clients send 4 MiB frames as fast as the program takes them, 288 MiB in all.
  const std::string big = app_test::VnxFrameOf("<VNX source=\"flood\"><Junk data=\"" + std::string(4u << 20, 'x') + "\" /></VNX>");
  std::atomic<int> sent{0};
  // A flooder the program closes ends early: the watch ends with the last of them, whatever they sent.
  std::atomic<int> ended{0};
  std::vector<int> flooders;
  std::vector<std::thread> senders;
  for (int i = 0; i < 6; ++i) {
    int fd = RawConnect(port_);
    ASSERT_GE(fd, 0);
    flooders.push_back(fd);
    senders.emplace_back([fd, &big, &sent, &ended] {
      for (int n = 0; n < kFrames; ++n) {
        size_t done = 0;
        while (done < big.size()) {
          ssize_t put = send(fd, big.data() + done, big.size() - done, MSG_NOSIGNAL);
          if (put <= 0) break;
          done += static_cast<size_t>(put);
        }
        if (done < big.size()) break;
        ++sent;
      }
      ++ended;
    });
  }
  largestKb = baseKb;
  EXPECT_TRUE(WatchWhile(&watch, pid, [&] { return ended.load() < 6; }, &largestKb)) << program.Output();
  EXPECT_EQ(sent.load(), 6 * kFrames) << "a flooder was closed";
  EXPECT_LT(largestKb - baseKb, kRssGrowthBoundKb) << "floods";
  for (int fd : flooders) shutdown(fd, SHUT_RDWR);
  for (std::thread& sender : senders) sender.join();
  for (int fd : flooders) close(fd);
  EXPECT_TRUE(Enumerated(&watch, 20));
  EXPECT_TRUE(program.Running());
}

}  // namespace
