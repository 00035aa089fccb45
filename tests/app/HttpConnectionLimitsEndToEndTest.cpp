// The built program's HTTP server under the load its users put on it, with its own limits: a burst of one-shot
// clients beyond the connection cap, several clients asking one request per connection in a loop, idle sockets
// holding every slot while a well-behaved client comes, clients that never read a download, clients that
// half-close after their request, the threads of the load given back once it is over, and a host connecting again
// and again beside another host's requests.
// Each test lays out the demo root with "http_port" 0 and reads the bound port from the start log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../http/HttpTestSupport.h"
#include "AppProcess.h"
#include "ProgramProbe.h"

namespace {

const std::string kOk = "HTTP/1.0 200 OK\r\n";
const std::string kProtocolVersion = kOk + "Content-Length: 8\r\nContent-type: text/plain\r\n\r\nV2.1R2E3";
const std::string kTimeout = "HTTP/1.0 408 ";
// The program's connection cap.
constexpr int kSlots = 128;
// What the kernel may hold unacknowledged for one connection: the send buffer the program asks (128 KiB), which the
// kernel doubles for its bookkeeping, and one segment of 64 KiB beyond it.
constexpr long kMostSendQueue = 2 * 128 * 1024 + 64 * 1024;

bool HasData(int fd) {
  pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

class HttpConnectionLimits : public app_test::DemoProgramTest {};

// One program start for all of it: the start is most of the time.
// Connects count one-shot clients at once and reads their answers; how many got the protocol version.
int Burst(int port, int count) {
  std::vector<int> clients;
  for (int i = 0; i < count; ++i) {
    int fd = ConnectTo(port);
    if (fd < 0 || !SendText(fd, "GET /getprotocolversion HTTP/1.0\r\n\r\n")) {
      ADD_FAILURE() << "client " << i;
      if (fd >= 0) close(fd);
      continue;
    }
    clients.push_back(fd);
  }
  int answered = 0;
  for (int fd : clients) {
    std::string reply = ReadUntilClose(fd);
    if (reply == kProtocolVersion) ++answered;
    else ADD_FAILURE() << reply.substr(0, 80);
    close(fd);
  }
  return answered;
}

TEST_F(HttpConnectionLimits, BurstsLoopsIdleSocketsSilentReadersAndHalfClosingClientsAreAllServed) {
  // On the real clock: the idle sockets' header deadline and the workers' idle time are judged in real seconds
  // (on the frame clock they pass up to four times as fast, and faster while the capture catches up).
  ASSERT_NO_FATAL_FAILURE(StartOnDemo("real"));
  const pid_t pid = app_test::ProgramPid();
  ASSERT_GT(pid, 0);
  EXPECT_EQ(kProtocolVersion, Exchange(httpPort_, "GET /getprotocolversion HTTP/1.0\r\n\r\n"));
  // The threads before the load, one HTTP worker among them.
  const size_t before = ThreadCount(pid);
  {
    SCOPED_TRACE("a burst of one-shot clients beyond the cap, none refused");
    EXPECT_EQ(200, Burst(httpPort_, 200));
  }
  {
    SCOPED_TRACE("eight clients asking one status per connection in a loop get only status documents");
    std::atomic<int> documents{0};
    std::atomic<int> others{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; ++c) {
      clients.emplace_back([&] {
        for (int i = 0; i < 50; ++i) {
          std::string reply = Exchange(httpPort_, "GET /getstatus HTTP/1.0\r\n\r\n");
          if (reply.rfind(kOk, 0) == 0 && reply.find("<Status><TagList>") != std::string::npos) ++documents;
          else ++others;
        }
      });
    }
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(400, documents.load());
    EXPECT_EQ(0, others.load());
  }
  {
    SCOPED_TRACE("idle sockets holding every slot do not keep a well-behaved client out");
    // Every slot, and two more waiting in the backlog, held by sockets that never complete a request. (A socket
    // that sends nothing at all is held back by the kernel for a second before the program takes it.)
    std::vector<int> idle;
    const auto firstIdle = std::chrono::steady_clock::now();
    for (int i = 0; i < kSlots + 2; ++i) {
      idle.push_back(ConnectTo(httpPort_));
      ASSERT_GE(idle.back(), 0) << "idle socket " << i;
      ASSERT_TRUE(SendText(idle.back(), "GET /getprotocolversion HTTP/1.0\r\n"));
    }
    const auto lastIdle = std::chrono::steady_clock::now();
    // Each holds a worker of its own.
    EXPECT_TRUE(app_test::WaitUntil(30, [&] { return ThreadCount(pid) >= before + kSlots - 1; }))
        << ThreadCount(pid) << " threads, " << before << " before the load";
    EXPECT_EQ(kProtocolVersion, Exchange(httpPort_, "GET /getprotocolversion HTTP/1.0\r\n\r\n"));
    int closed = 0;
    for (int fd : idle) closed += HasData(fd) ? 1 : 0;
    const bool lastUntouched = !HasData(idle.back());
    // Room was made by closing the longest idle ones, one per waiting client, long before the header deadline
    // (which would have closed them all at once): the first idle socket got 408, the last ones nothing yet. On a
    // machine so busy that the sockets took most of the deadline to be taken, the deadline closes the first ones
    // as well, so then only the last one is looked at, and that only while its own deadline (10 s from when it
    // was taken, after it was sent) has not come.
    const auto now = std::chrono::steady_clock::now();
    const bool beforeDeadline = now - firstIdle < std::chrono::seconds(8);
    const bool lastBeforeDeadline = now - lastIdle < std::chrono::seconds(9);
    EXPECT_EQ(0u, ReadUntilClose(idle.front()).rfind(kTimeout, 0));
    if (beforeDeadline) {
      EXPECT_LE(closed, 8);
    }
    if (lastBeforeDeadline) {
      EXPECT_TRUE(lastUntouched);
    }
    for (int fd : idle) close(fd);
  }
  {
    SCOPED_TRACE("clients that never read a download hold only the bounded send buffer in the kernel");
    const std::string day = root_ + "/usr/local/packages/curbwarden/Workdir/Measures/20260312";
    ASSERT_EQ(0, app_test::RunToEnd({"/bin/mkdir", "-p", day}, "", "/dev/null"));
    {
      std::ofstream big(day + "/big.bin", std::ios::binary);
      const std::string block(1024 * 1024, 'm');
      for (int i = 0; i < 16; ++i) big << block;
    }
    std::vector<int> silent;
    for (int i = 0; i < 8; ++i) {
      silent.push_back(ConnectTo(httpPort_));
      ASSERT_GE(silent.back(), 0);
      ASSERT_TRUE(SendText(silent.back(), "GET /getmeasurefile?Date=20260312&FileName=big.bin HTTP/1.0\r\n\r\n"));
    }
    // Until the kernel holds all it will for them: eight connections whose send queues stay the same for ten
    // looks in a row.
    std::vector<long> queues;
    int same = 0;
    ASSERT_TRUE(app_test::WaitUntil(30, [&] {
      std::vector<long> now = SendQueueBytes(httpPort_);
      same = now.size() == silent.size() && now == queues ? same + 1 : 0;
      queues = now;
      return same >= 10;
    })) << queues.size() << " connections";
    for (long held : queues) {
      EXPECT_GT(held, 0);
      EXPECT_LE(held, kMostSendQueue);
    }
    for (int fd : silent) close(fd);
  }
  {
    SCOPED_TRACE("the threads of the load leave once idle, and a new burst is served at once");
    EXPECT_TRUE(app_test::WaitUntil(120, [&] { return ThreadCount(pid) <= before + 8; }))
        << ThreadCount(pid) << " threads, " << before << " before the load";
    EXPECT_EQ(64, Burst(httpPort_, 64));
  }
  SCOPED_TRACE("clients that half-close after their request still get the analysis's reply");
  struct Case {
    std::string word;
    std::string holds;
  };
  const Case cases[] = {
      {"getsnap", "Content-Type: image/jpeg\r\n"},
      {"getmask", "<"},
      {"gettuning", "<"},
  };
  for (const Case& c : cases) {
    int fd = ConnectTo(httpPort_);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendText(fd, "GET /" + c.word + " HTTP/1.0\r\n\r\n"));
    // What "nc -N" does once its input ends.
    ASSERT_EQ(0, shutdown(fd, SHUT_WR));
    std::string reply = ReadUntilClose(fd);
    close(fd);
    EXPECT_EQ(0u, reply.rfind(kOk, 0)) << c.word << ": " << reply.substr(0, 120);
    EXPECT_NE(std::string::npos, reply.find(c.holds)) << c.word << ": " << reply.substr(0, 120);
    EXPECT_EQ(std::string::npos, reply.find("\r\n\r\nNOK")) << c.word << ": " << reply.substr(0, 120);
  }
}

TEST_F(HttpConnectionLimits, OneHostHoldingEveryConnectionLeavesAnotherHostsStatusAnswered) {
  // The connections are shared between hosts: one that holds them all gives one up for another host's request,
  // which would otherwise wait until one of them ends (here the 10 s deadline of a body never sent).
  ASSERT_NO_FATAL_FAILURE(StartOnDemo("real"));
  const pid_t pid = app_test::ProgramPid();
  ASSERT_GT(pid, 0);
  const auto status = [&] {
    const int fd = app_test::ConnectFrom("127.0.0.3", httpPort_);
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(SendText(fd, "GET /getstatus HTTP/1.0\r\n\r\n"));
    const std::string reply = ReadUntilClose(fd);
    close(fd);
    return reply;
  };
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(0u, status().rfind(kOk, 0));
  const auto control = std::chrono::steady_clock::now() - start;
  const size_t before = ThreadCount(pid);
  std::vector<int> held;
  for (int i = 0; i < kSlots; ++i) {
    held.push_back(app_test::ConnectFrom("127.0.0.2", httpPort_));
    ASSERT_GE(held.back(), 0) << "connection " << i;
    ASSERT_TRUE(SendText(held.back(), "POST /settimezone HTTP/1.0\r\nContent-Length: 100\r\n\r\n"));
  }
  // Each holds a worker of its own.
  ASSERT_TRUE(app_test::WaitUntil(30, [&] { return ThreadCount(pid) >= before + kSlots - 1; }))
      << ThreadCount(pid) << " threads, " << before << " before the load";
  start = std::chrono::steady_clock::now();
  const std::string reply = status();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(0u, reply.rfind(kOk, 0)) << reply.substr(0, 80);
  EXPECT_NE(std::string::npos, reply.find("<Status><TagList>"));
  EXPECT_LT(took, control + std::chrono::seconds(3))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms against a control of "
      << std::chrono::duration_cast<std::chrono::milliseconds>(control).count() << " ms";
  // One of the host's connections, its oldest, was cut for it; the others still wait for their bodies.
  int cut = 0;
  for (int fd : held) cut += HasData(fd) ? 1 : 0;
  EXPECT_EQ(1, cut);
  EXPECT_TRUE(HasData(held.front()));
  for (int fd : held) close(fd);
}

TEST_F(HttpConnectionLimits, AHostConnectingAgainAndAgainLeavesAnotherHostsConnectsAcceptedAndAnswered) {
  // One host keeps attempts open beyond every slot and the whole waiting line, each a head announcing a body it never
  // sends, reopened as soon as it ends. The program goes on taking its connects from the kernel and answers those
  // that hold no share at once, so another host's connect is never dropped for a listen queue full of the flood's.
  // Before, the program took nobody while its line was full: the other host's connects were dropped (their retries
  // took a second and more) and its answers came once the flood's waiters had been refused, 3 s on.
  ASSERT_NO_FATAL_FAILURE(StartOnDemo("real"));
  struct Asked {
    double connectSeconds;
    double answerSeconds;
    std::string reply;
  };
  const auto ask = [&] {
    const auto start = std::chrono::steady_clock::now();
    const int fd = app_test::ConnectFrom("127.0.0.3", httpPort_);
    const auto connected = std::chrono::steady_clock::now();
    std::string reply = fd >= 0 && SendText(fd, "GET /getstatus HTTP/1.0\r\n\r\n") ? ReadUntilClose(fd) : "";
    if (fd >= 0) close(fd);
    const auto answered = std::chrono::steady_clock::now();
    return Asked{std::chrono::duration<double>(connected - start).count(),
                 std::chrono::duration<double>(answered - start).count(), reply};
  };
  const Asked control = ask();
  ASSERT_EQ(0u, control.reply.rfind(kOk, 0)) << control.reply.substr(0, 80);
  // The slots, the line and as many again reconnecting: a test-build scale of the 1,500 the Release run measures.
  constexpr size_t kAttempts = 4 * kSlots + 64;
  app_test::ReconnectingFlood flood("127.0.0.2", httpPort_,
                                    "POST /settuning HTTP/1.0\r\nContent-Length: 500000\r\n\r\n", kAttempts);
  // Under way once every attempt has been opened and answered once on average (the slots and the line full).
  ASSERT_TRUE(app_test::WaitUntil(60, [&] { return flood.Ended() >= kAttempts; }))
      << flood.Opened() << " attempts opened, " << flood.Ended() << " ended";
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE("ask " + std::to_string(i));
    const Asked asked = ask();
    EXPECT_EQ(0u, asked.reply.rfind(kOk, 0)) << asked.reply.substr(0, 80);
    EXPECT_NE(std::string::npos, asked.reply.find("<Status><TagList>"));
    // Taken at the first try, or on a machine too busy to take every connect at once at the first retry (a dropped
    // connect is tried again a second later, then three): never left until the flood's waiters are refused. Once
    // connected, answered as the control was.
    EXPECT_LT(asked.connectSeconds, 3.0);
    EXPECT_LT(asked.answerSeconds - asked.connectSeconds, 3 * control.answerSeconds + 1.0)
        << "against a control of " << control.answerSeconds << " s";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::cout << "beside " << kAttempts << " reconnecting attempts (" << flood.Opened() << " opened, " << flood.Ended()
            << " ended): another host's status answered (alone " << control.answerSeconds << " s)\n";
  EXPECT_TRUE(program_->Running());
}

}  // namespace
