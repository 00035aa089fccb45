// The service loop, connections and client manager over real sockets on 127.0.0.1: replies and 4xx refusals,
// split requests, deadlines on the manual clock, the rate check, StopLive, stop in every state, many clients.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "LogTestSupport.h"
#include "LoopbackSocket.h"
#include "HttpTestSupport.h"
#include "TempRoot.h"
#include "WaitFor.h"
#include "foundation/LogEvent.h"
#include "foundation/ManualTimeSource.h"
#include "http/HttpReplies.h"

namespace {

const std::string kUnknown = ReplyUnknown;
const std::string kInfo =
    "HTTP/1.0 200 OK\r\nContent-Length: 78\r\nContent-type: text/plain\r\n\r\n<Info><TagList><Tag "
    "Name=\"DeviceName\" Value=\"00408CABCDEF\" /></TagList></Info>";

class HttpServerTest : public ::testing::Test {
 protected:
  // A client that sends nothing and one stopped halfway through its head, both taken by the service.
  void OpenSilentAndSlow(ServiceRunner& runner, int* silent, int* slow) {
    *silent = ConnectTo(runner.Port());
    *slow = ConnectTo(runner.Port());
    ASSERT_TRUE(SendText(*slow, "GET /getinfo HTTP/1.0\r\nHost"));
    ASSERT_TRUE(WaitFor([&] { return runner.Manager().ConnectionCount() == 2; }));
  }

  FakeHttpDevice device_;
};

struct ExchangeCase {
  std::string request;
  std::string reply;
};

TEST_F(HttpServerTest, RepliesAndRefusalsHaveTheirExactBytesAndTheServerGoesOn) {
  ServiceRunner runner(&device_);
  int port = runner.Port();
  ASSERT_NE(port, 0);
  const ExchangeCase cases[] = {
      {"GET /nosuchword HTTP/1.0\r\n\r\n", kUnknown},
      {"GET /GETINFO HTTP/1.0\r\nHost: x\r\n\r\n", kInfo},
      {"GET getinfo HTTP/1.0\r\n\r\n", kInfo},
      {"gEt /getinfo HTTP/1.0\r\n\r\n", kInfo},
      {"GET /setmask?presetname=a HTTP/1.0\r\n\r\n", kUnknown},
      {"GET/getinfo\r\n\r\n", ReplyBadRequest},
      {"GET /getinfo\r\n\r\n", ReplyBadRequest},
      {std::string("GET /get\0info HTTP/1.0\r\n\r\n", 27), ReplyBadRequest},
      {"POST /settuning HTTP/1.0\r\nContent-Length: 1x\r\n\r\n", ReplyBadRequest},
      {"POST /settuning HTTP/1.0\r\nContent-Length: 2000000\r\n\r\n", ReplyPayloadTooLarge},
      {"GET /x HTTP/1.0\r\n" + std::string(2100, 'a'), ReplyHeaderTooLarge},
  };
  for (const ExchangeCase& c : cases) {
    EXPECT_EQ(Exchange(port, c.request), c.reply) << c.request.substr(0, 60);
    EXPECT_EQ(Exchange(port, "GET /again HTTP/1.0\r\n\r\n"), kUnknown);
  }
}

TEST_F(HttpServerTest, RequestSplitIntoOneByteSegmentsIsAssembled) {
  ServiceRunner runner(&device_);
  int fd = ConnectTo(runner.Port());
  ASSERT_GE(fd, 0);
  for (char c : std::string("GET /whatever?x=1 HTTP/1.0\r\nHost: a\r\n\r\n")) {
    ASSERT_TRUE(SendText(fd, std::string(1, c)));
  }
  EXPECT_EQ(ReadUntilClose(fd), kUnknown);
  close(fd);
}

TEST_F(HttpServerTest, SilentOrSlowClientGets408OnceTheHeadDeadlinePasses) {
  ManualTimeSource clock;
  ScopedClocks scoped(&clock);
  ServiceRunner runner(&device_);
  int port = runner.Port();
  int silent = -1;
  int slow = -1;
  ASSERT_NO_FATAL_FAILURE(OpenSilentAndSlow(runner, &silent, &slow));
  clock.AdvanceMs(10001);
  EXPECT_EQ(ReadUntilClose(silent), ReplyRequestTimeout);
  EXPECT_EQ(ReadUntilClose(slow), ReplyRequestTimeout);
  close(silent);
  close(slow);
  EXPECT_EQ(Exchange(port, "GET /fine HTTP/1.0\r\n\r\n"), kUnknown);
}

// The device's clock may run ahead of real time (four times in the demo): the head's deadline is the link's, so a
// client still within it is answered however far the device's clock has moved.
TEST_F(HttpServerTest, AHeadWithinTheLinksDeadlineIsAnsweredWhateverTheDeviceClockDid) {
  ManualTimeSource device;
  ManualTimeSource link;  // stands still: every link stays within its deadline
  ScopedClock scopedDevice(&device);
  ScopedKernelClock scopedLink(&link);
  ServiceRunner runner(&device_);
  int silent = -1;
  int slow = -1;
  ASSERT_NO_FATAL_FAILURE(OpenSilentAndSlow(runner, &silent, &slow));
  device.AdvanceMs(60000);
  // A deadline on the device's clock would refuse the silent client within a poll slice (50 ms).
  struct pollfd refused = {silent, POLLIN, 0};
  EXPECT_EQ(poll(&refused, 1, 500), 0);
  ASSERT_TRUE(SendText(slow, ": x\r\n\r\n"));
  EXPECT_EQ(ReadUntilClose(slow), kInfo);
  close(silent);
  close(slow);
}

// The analysis is asked to stop its live stream only when a viewer's end leaves none: the ends of other requests ask
// nothing of it (before, each one that emptied the list queued a StopLive, refused and logged outside any client
// while the queue was full).
TEST_F(HttpServerTest, StopLiveIsQueuedOnlyWhenAViewersEndLeavesNone) {
  ManualTimeSource clock;
  ScopedClock scoped(&clock);
  ServiceRunner runner(&device_);
  int port = runner.Port();
  std::vector<std::string> queued;
  const auto take = [&] {
    for (const std::string& text : device_.TakeQueued()) queued.push_back(text);
  };
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Exchange(port, "GET /a HTTP/1.0\r\n\r\n"), kUnknown);
    ASSERT_TRUE(WaitFor([&] { return runner.Manager().ConnectionCount() == 0; }));
  }
  int viewer = ConnectTo(port);
  ASSERT_TRUE(SendText(viewer, "GET /getlive HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(ReadAtLeast(viewer, strlen(ReplyMultipartHeader)), ReplyMultipartHeader);
  // The first StartLive comes 11 s after the one the service counts as asked 10 s before its start.
  clock.AdvanceMs(1000);
  ASSERT_TRUE(WaitFor([&] {
    take();
    return !queued.empty();
  }));
  close(viewer);
  ASSERT_TRUE(WaitFor([&] {
    take();
    return queued.size() >= 2;
  }));
  EXPECT_EQ(queued, (std::vector<std::string>{"<VNX source=\"HTTP\" dest=\"00408CABCDEF\" ><StartLive/></VNX>",
                                               "<VNX source=\"HTTP\" dest=\"00408CABCDEF\" ><StopLive/></VNX>"}));
}

TEST_F(HttpServerTest, RateCheckLogsOneOverloadRecordNamingTheSenders) {
  ManualTimeSource clock;
  ScopedClock scoped(&clock);
  LogCapture& capture = ProcessLoggerCapture();
  device_.periodMin = 1;
  device_.maxMsg = 10;
  ServiceRunner runner(&device_);
  int port = runner.Port();

  auto overloads = [&] {
    int count = 0;
    for (const LogRecord& record : capture.Records()) {
      if (record.event.name.rfind("Message overload for ", 0) == 0) ++count;
    }
    return count;
  };
  auto period = [&](int replies) {
    for (int i = 0; i < replies; ++i) ASSERT_EQ(Exchange(port, "GET /x HTTP/1.0\r\n\r\n"), kUnknown);
    ASSERT_TRUE(WaitFor([&] { return runner.Manager().GetSentCount() == replies; }));
    clock.AdvanceMs(60001);
    ASSERT_TRUE(WaitFor([&] { return runner.Manager().GetSentCount() == 0 && runner.Manager().GetSenderList().empty(); }));
  };

  capture.Clear();
  period(8);
  // A marker record written after the period proves the rate check had its chance to log before it.
  LogEvent("HttpServerTest", 1, "system", -1, "TestMarker", LogTypeNone, 0, "after eight");
  ASSERT_FALSE(capture.WaitFor(1, "TestMarker").empty());
  EXPECT_EQ(overloads(), 0);

  period(12);
  std::vector<LogRecord> records;
  ASSERT_TRUE(WaitFor([&] { return overloads() == 1; }));
  for (const LogRecord& record : capture.Records()) {
    if (record.event.name.rfind("Message overload for ", 0) != 0) continue;
    EXPECT_EQ(record.event.name, "Message overload for 127.0.0.1 ");
    EXPECT_EQ(record.freeText, "12 VexoHTTP messages over the last 1 minutes (threshold = 10)");
    EXPECT_EQ(record.module, "VexoHTTP");
    EXPECT_EQ(record.event.type, LogTypeError);
  }
}

TEST_F(HttpServerTest, StopsWhileClientsAreSilentOrMidRequest) {
  ServiceRunner runner(&device_);
  int port = runner.Port();
  int silent = ConnectTo(port);
  int partial = ConnectTo(port);
  ASSERT_TRUE(SendText(partial, "GET /getinfo HTT"));
  ASSERT_TRUE(WaitFor([&] { return runner.Manager().ConnectionCount() == 2; }));
  runner.Stop();
  EXPECT_EQ(runner.Manager().ConnectionCount(), 0u);
  EXPECT_EQ(runner.Hub(), nullptr);
  EXPECT_EQ(ReadUntilClose(silent), "");
  EXPECT_EQ(ReadUntilClose(partial), "");
  close(silent);
  close(partial);
}

// A listening socket that holds a kernel-chosen port of 127.0.0.1; its port in *port.
int HoldPort(int* port) { return BindLoopback(SOCK_STREAM, port, 4); }

TEST_F(HttpServerTest, ABusyPortIsLoggedOnceUntilTheFailureChangesAndServedOnceFree) {
  LogCapture& capture = ProcessLoggerCapture();
  int firstPort = 0;
  int secondPort = 0;
  int first = HoldPort(&firstPort);
  int second = HoldPort(&secondPort);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  device_.port = firstPort;
  {
    ServiceRunner blocked(&device_);
    ASSERT_TRUE(WaitFor([&] { return blocked.Hub() != nullptr; }));
    EXPECT_EQ(blocked.Service().BoundPort(), 0);
    blocked.Stop();
    EXPECT_EQ(blocked.Hub(), nullptr);
  }
  auto bindFailure = [](int port) {
    return "HTTP port " + std::to_string(port) +
           " on 127.0.0.1 cannot be bound: Address already in use (errno 98), trying again every 100 ms";
  };
  // The service's error records since the last call, once it has tried tries more times (it reads the address at
  // each try, ten times a second).
  auto errorsAfter = [&](int tries) {
    const int from = device_.addressReads.load();
    EXPECT_TRUE(WaitFor([&] { return device_.addressReads.load() >= from + tries; }));
    // A marker written after the tries proves that their records, if any, have been delivered before it.
    LogEvent("HttpServerTest", 1, "system", -1, "TestMarker", LogTypeNone, 0, "after the tries");
    EXPECT_FALSE(capture.WaitFor(1, "TestMarker").empty());
    std::vector<std::string> lines;
    for (const LogRecord& record : capture.Records()) {
      if (record.module == "VexoHTTP" && record.event.type == LogTypeError) lines.push_back(record.freeText);
    }
    capture.Clear();
    return lines;
  };
  errorsAfter(0);
  ServiceRunner waiting(&device_);
  EXPECT_EQ(errorsAfter(10), std::vector<std::string>({bindFailure(firstPort)}));
  EXPECT_EQ(errorsAfter(10), std::vector<std::string>());
  // Another port (read at each try) is another failure: told once more.
  device_.port = secondPort;
  EXPECT_EQ(errorsAfter(10), std::vector<std::string>({bindFailure(secondPort)}));

  close(second);
  int port = waiting.Port();
  ASSERT_EQ(port, secondPort);
  EXPECT_EQ(Exchange(port, "GET /x HTTP/1.0\r\n\r\n"), kUnknown);
  close(first);
}

TEST_F(HttpServerTest, ListensOnTheDeviceAddressOnly) {
  device_.ip = "127.0.0.2";
  ServiceRunner runner(&device_);
  int port = runner.Port();
  ASSERT_NE(port, 0);
  EXPECT_EQ(ConnectTo(port), -1);  // 127.0.0.1 is another address
}

TEST_F(HttpServerTest, TwoHundredClientsAtOnceBeyondTheCapAreAllAnswered) {
  // Clients beyond the cap wait in the listen backlog until a slot frees; none is refused.
  ServiceRunner runner(&device_, HTTPConnectionLimits(), 8);
  int port = runner.Port();
  std::vector<int> fds;
  for (int i = 0; i < 200; ++i) {
    int fd = ConnectTo(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendText(fd, "GET /x HTTP/1.0\r\n\r\n"));
    fds.push_back(fd);
  }
  int answered = 0;
  for (int fd : fds) {
    std::string reply = ReadUntilClose(fd);
    if (reply == kUnknown) ++answered;
    else ADD_FAILURE() << reply;
    close(fd);
  }
  EXPECT_EQ(answered, 200);
  EXPECT_TRUE(WaitFor([&] { return runner.Manager().ActiveConnections() == 0; }));
}

TEST_F(HttpServerTest, ClientsRacingForFreedSlotsNeverHoldMoreThanTheCap) {
  // The service thread and every worker whose connection ended take waiting clients: each must take its slot in
  // the same step as it finds one free.
  constexpr int kCap = 2;
  ServiceRunner runner(&device_, HTTPConnectionLimits(), kCap);
  int port = runner.Port();
  std::atomic<bool> done{false};
  std::atomic<int> mostHeld{0};
  std::thread watcher([&] {
    while (!done.load()) {
      int held = runner.Manager().ActiveConnections();
      if (held > mostHeld.load()) mostHeld = held;
    }
  });
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 16; ++c) {
    clients.emplace_back([&] {
      for (int i = 0; i < 40; ++i) {
        if (Exchange(port, "GET /getinfo HTTP/1.0\r\n\r\n") == kInfo) ++answered;
      }
    });
  }
  for (std::thread& client : clients) client.join();
  done = true;
  watcher.join();
  EXPECT_EQ(answered.load(), 16 * 40);
  EXPECT_LE(mostHeld.load(), kCap);
}

TEST_F(HttpServerTest, WhileIdleSocketsHoldEverySlotTheLongestIdleMakesRoomForAWaitingClient) {
  HTTPConnectionLimits limits;
  limits.idleEvictionNs = 100LL * 1000000LL;
  // The kernel hands over a silent socket only after a SYN-ACK retransmission, a second or more each: on a busy
  // machine the header deadline must not close the idle ones before they are looked at.
  limits.headerDeadlineNs = 300LL * 1000000000LL;
  ServiceRunner runner(&device_, limits, 4);
  int port = runner.Port();
  std::vector<int> idle;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(ConnectTo(port));
    ASSERT_GE(idle.back(), 0);
    // One at a time, so that the order of acceptance is the order of the sockets. Counted as accepted: a slot
    // is also held for a moment by a thread that finds no client to accept.
    ASSERT_TRUE(WaitFor([&] { return runner.Manager().AcceptedConnections() == static_cast<uint64_t>(i) + 1; }));
  }
  int client = ConnectTo(port);
  ASSERT_GE(client, 0);
  ASSERT_TRUE(SendText(client, "GET /getinfo HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(ReadUntilClose(client), kInfo);
  close(client);
  // Only the socket idle longest was closed for it; the others keep their slots while nobody waits.
  EXPECT_EQ(ReadUntilClose(idle[0]), ReplyRequestTimeout);
  for (size_t i = 1; i < idle.size(); ++i) {
    struct pollfd p = {idle[i], POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "idle socket " << i;
  }
  for (int fd : idle) close(fd);
}

TEST(HttpSenderList, ComparesWholeAddressesAndStopsWhenFull) {
  HTTPCommManager manager;
  EXPECT_EQ(manager.AddSender("10.0.0.12"), 0);
  EXPECT_FALSE(manager.HasSender("10.0.0.1"));
  EXPECT_EQ(manager.AddSender("10.0.0.1"), 0);
  EXPECT_EQ(manager.AddSender("10.0.0.1"), 1);
  EXPECT_EQ(manager.GetSenderList(), "10.0.0.12 10.0.0.1 ");
  EXPECT_EQ(manager.AddSender("192.168.100.101"), 0);
  EXPECT_EQ(manager.AddSender("192.168.100.102"), 0);
  EXPECT_TRUE(manager.IsSenderListFull());
  EXPECT_EQ(manager.AddSender("1.2.3.4"), 1);
  manager.ResetSenderList();
  EXPECT_EQ(manager.GetSenderList(), "");
  EXPECT_EQ(manager.AddSender("1.2.3.4"), 0);
  EXPECT_EQ(manager.GetSenderList(), "1.2.3.4 ");
}

}  // namespace
