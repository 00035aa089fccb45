// The built program on the demo layout against XML-over-TCP clients that cost it descriptors, threads and outgoing
// memory: its port taken when it starts (one log line with the port and the reason; served once the port frees), a
// burst of connections (the sockets and threads it holds stay within the cap and the few connections still
// ending), and clients that ask for replies they never read (the bytes waiting for them stay within the shared
// budget: the client holding the most is closed, and a reader is answered all the while; what the kernel holds
// for each of them stays within the connection's fixed send buffer).
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AppProcess.h"
#include "ProcessHoldings.h"
#include "ProgramProbe.h"
#include "foundation/IXML_Node.h"
#include "messaging/VnxFrame.h"
#include "messaging/XmlTcpService.h"
#include "vnxcat/VnxClient.h"

namespace {

using app_test::ConnectFrom;
using app_test::Program;
using app_test::ReadUntil;
using app_test::WaitUntil;

using app_test::kDeviceName;
// The connections the program serves at once: the service's own default.
const size_t kCap = XmlTcpServiceParams().maxConnections;
// Growth of the program's resident memory allowed while replies wait for clients that never read: the 32 MiB
// budget, what the sanitizer adds to each text held, and what building the replies costs. Before the budget each
// such client could hold 16 MiB and more, without a bound on their number.
constexpr long kGrowthBoundKb = 96 * 1024;
// What the kernel may hold in one connection's send queue: the program's fixed send buffer (the kernel doubles the
// 128 KiB asked) and a segment of slack. Before, the kernel grew it to 4 MiB (tcp_wmem) for a client that never read.
constexpr size_t kKernelQueueBound = 384 * 1024;

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  return address;
}

// A connection whose receive buffer is a few KiB, so that what is sent to it and not read waits in the program rather
// than in the kernel; -1 when refused.
int SmallWindowConnection(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int small = 4096;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const sockaddr_in address = Loopback(port);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
  close(fd);
  return -1;
}

// Reads and drops what each connection has received, marking those the program has closed; how many are marked.
size_t MarkEnded(const std::vector<int>& fds, std::vector<bool>* ended) {
  size_t count = 0;
  for (size_t i = 0; i < fds.size(); ++i) {
    char scrap[16384];
    while (!(*ended)[i]) {
      const ssize_t got = recv(fds[i], scrap, sizeof scrap, MSG_DONTWAIT);
      if (got > 0) continue;
      if (got == 0 || (errno != EAGAIN && errno != EINTR)) (*ended)[i] = true;
      break;
    }
    count += (*ended)[i] ? 1 : 0;
  }
  return count;
}

// Names of which none begins another.
std::string HeldName(size_t i) {
  char name[16];
  std::snprintf(name, sizeof name, "held%03zu", i);
  return name;
}

class XmlTcpConnectionsEndToEnd : public app_test::DemoRootTest {
 protected:
  bool Connect(VnxClient* client, Program* program) {
    return WaitUntil(30, [&] { return !program->Running() || client->Connect("127.0.0.1", port_); }) &&
           program->Running();
  }
  // How long a client from 127.0.0.1 takes to connect and have its enumeration (kept in client, or closed when
  // none is given); -1 when it is not served.
  double NewcomerServedSeconds(VnxClient* client = nullptr) {
    VnxClient own;
    VnxClient& used = client != nullptr ? *client : own;
    const auto start = std::chrono::steady_clock::now();
    if (!used.Connect("127.0.0.1", port_) || !Enumerated(used)) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // Asks for the device's enumeration and waits at most 20 s for the answer.
  bool Enumerated(VnxClient& client) {
    if (!client.Send("<VNX source=\"watch\"><ReqAnaEnum /></VNX>")) return false;
    return app_test::AwaitVnxMessage(
               client,
               [](IXML_Node* message) {
                 IXML_Node* child = message->GetChild(0);
                 return child != nullptr && std::strcmp(child->GetNameRef(), "AnaEnum") == 0;
               },
               20) != nullptr;
  }
  size_t LogCount(const std::string& needle) { return app_test::CountIn(LogText(), needle); }
};

TEST_F(XmlTcpConnectionsEndToEnd, ATakenPortIsLoggedOnceAndABurstHoldsAtMostTheCap) {
  // The device clock follows real time: the kept connections never name themselves, and on the frame clock at 20x
  // their minute of silence would end within seconds of a loaded machine's burst.
  LayOut("20x", 0, "demo_stop.scene", "real");
  // Not inherited by the program, which would then hold the port itself.
  const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = Loopback(port_);
  ASSERT_EQ(bind(holder, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  Program program(root_);
  const std::string refused =
      "XML/TCP service cannot bind 127.0.0.1:" + std::to_string(port_) + ": Address already in use";
  ASSERT_TRUE(WaitUntil(60, [&] { return LogCount(refused) > 0 || !program.Running(); }));
  ASSERT_TRUE(program.Running()) << program.Output();
  // Ten more attempts fail alike and add nothing to the log.
  std::this_thread::sleep_for(std::chrono::milliseconds(10 * XmlTcpService::kBindRetryMs));
  EXPECT_EQ(LogCount("cannot bind"), 1u);
  close(holder);
  // Connecting before the program listens again could connect the client to itself on that port.
  EXPECT_TRUE(WaitUntil(10, [&] { return LogCount("XML/TCP service bound 127.0.0.1:" + std::to_string(port_)) == 1; }));
  EXPECT_EQ(LogCount("cannot bind"), 1u);
  VnxClient watch;
  ASSERT_TRUE(Connect(&watch, &program)) << program.Output();
  ASSERT_TRUE(Enumerated(watch));

  // Eight clients connect as fast as they can: four keep 48 connections each open without naming themselves until
  // the program has taken them all, so that each newcomer past the cap closes the oldest of them, and four leave
  // at once, 32 times each.
  const pid_t pid = program.Pid();
  std::atomic<int> connected{0};
  std::atomic<bool> release{false};
  const size_t baseSockets = NetworkSocketCount(pid);
  HoldingsPeak peak(pid);
  std::vector<std::thread> clients;
  for (int t = 0; t < 8; ++t) {
    clients.emplace_back([this, t, &connected, &release] {
      const bool keep = t % 2 == 1;
      std::vector<std::unique_ptr<VnxClient>> open;
      for (int n = 0; n < (keep ? 48 : 32); ++n) {
        std::unique_ptr<VnxClient> client(new VnxClient());
        if (!client->Connect("127.0.0.1", port_)) continue;
        ++connected;
        if (keep) open.push_back(std::move(client));
      }
      WaitUntil(60, [&] { return release.load(); });
    });
  }
  // Every connection made, and the program holding the cap of them (the watch has one slot).
  EXPECT_TRUE(WaitUntil(60, [&] {
    return connected.load() == 320 && NetworkSocketCount(pid) >= baseSockets + kCap - 1;
  })) << NetworkSocketCount(pid) << " network sockets, " << baseSockets << " before";
  release = true;
  for (std::thread& client : clients) client.join();
  peak.Stop();
  std::cout << "burst of " << connected.load() << " connections, cap " << kCap << ": at most " << peak.ExtraSockets()
            << " sockets and " << peak.ExtraThreads() << " threads held for them\n";
  EXPECT_EQ(connected.load(), 320);
  // The ending connections not yet released and as many newcomers held meanwhile, and the watch.
  EXPECT_LE(peak.ExtraSockets(), kCap + 2 * XmlTcpService::kEndingConnections + 1);
  EXPECT_LE(peak.ExtraThreads(), 2 * (kCap + XmlTcpService::kEndingConnections) + kThreadsStillLeaving);
  EXPECT_TRUE(WaitUntil(30, [&] { return peak.BackToStart(); }))
      << NetworkSocketCount(pid) << " network sockets, " << ThreadCount(pid) << " threads";
  EXPECT_TRUE(Enumerated(watch));
  EXPECT_TRUE(program.Running());
}

TEST_F(XmlTcpConnectionsEndToEnd, RepliesNobodyReadsStayWithinTheSharedBudgetAndAReaderIsAnswered) {
  LayOut("20x");
  app_test::SmallSanitizerQuarantine quarantine;
  Program program(root_);
  VnxClient watch;
  ASSERT_TRUE(Connect(&watch, &program)) << program.Output();
  ASSERT_TRUE(Enumerated(watch)) << program.Output();
  const pid_t pid = program.Pid();
  const long baseKb = ResidentKb(pid);

  // Eight clients ask for the status again and again and never read a reply; four of them with a receive window
  // of a few KiB, the others with the kernel's default. Their requests wait while their lists hold their share of
  // half the budget, until the send time-out stops their sending (before, they filled half their lists, 8 MiB
  // each, and the budget stopped the one holding the most): the budget is never spent, and 30 s pass that way.
  std::atomic<bool> stop{false};
  std::vector<int> stalled;
  std::vector<std::thread> feeders;
  for (int i = 0; i < 8; ++i) {
    const int fd = i < 4 ? SmallWindowConnection(port_) : app_test::RawConnect(port_);
    ASSERT_GE(fd, 0);
    stalled.push_back(fd);
    const std::string source = "stalled" + std::to_string(i);
    const std::string request =
        EncodeVnxFrame("<VNX source=\"" + source + "\" dest=\"" + kDeviceName + "\"><ReqStatus /></VNX>");
    std::string burst;
    for (int n = 0; n < 100; ++n) burst += request;
    feeders.emplace_back([fd, burst, &stop] {
      while (!stop.load() && app_test::SendAllBytes(fd, burst)) {
      }
    });
  }
  const std::string spent = "Output budget of 33554432 bytes for all clients spent: stalled";
  long largestKb = baseKb;
  size_t largestQueue = 0;
  bool answered = true;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (answered && std::chrono::steady_clock::now() < limit) {
    largestKb = std::max(largestKb, ResidentKb(pid));
    largestQueue = std::max(largestQueue, PortQueues(port_).largestSend);
    answered = Enumerated(watch);
  }
  largestQueue = std::max(largestQueue, PortQueues(port_).largestSend);
  largestKb = std::max(largestKb, ResidentKb(pid));
  stop = true;
  for (int fd : stalled) shutdown(fd, SHUT_RDWR);
  for (std::thread& feeder : feeders) feeder.join();
  for (int fd : stalled) close(fd);
  std::cout << "resident memory grew by at most " << (largestKb - baseKb) / 1024 << " MiB; " << LogCount(spent)
            << " clients closed for the budget; the largest kernel send queue held " << largestQueue << " bytes\n";
  EXPECT_TRUE(answered);
  EXPECT_EQ(LogCount(spent), 0u);
  EXPECT_LT(largestKb - baseKb, kGrowthBoundKb);
  EXPECT_LE(largestQueue, kKernelQueueBound);
  EXPECT_EQ(LogCount("spent: watch"), 0u);
  EXPECT_TRUE(Enumerated(watch));
  EXPECT_TRUE(program.Running());
}

}  // namespace

// One host holding every slot with named clients that sit idle keeps nobody else out: a client from another host is
// served at once, its oldest idle connection making room, while a further one of its own is refused. Before, each
// newcomer was closed as long as the named ones stayed. 127.0.0.2 stands for the first host.
TEST_F(XmlTcpConnectionsEndToEnd, OneHostHoldingEverySlotLeavesRoomForAnother) {
  LayOut("20x");
  Program program(root_);
  VnxClient probe;
  ASSERT_TRUE(Connect(&probe, &program)) << program.Output();
  probe.Close();
  // The control: a client of another host served while slots are free, the same way as the newcomer below.
  const double alone = NewcomerServedSeconds();
  ASSERT_GE(alone, 0) << LogText();
  std::vector<int> held;
  for (size_t i = 0; i < kCap; ++i) {
    const int fd = ConnectFrom("127.0.0.2", port_);
    ASSERT_GE(fd, 0) << "connection " << i;
    held.push_back(fd);
    ASSERT_TRUE(app_test::SendAllBytes(
        fd, EncodeVnxFrame("<VNX source=\"" + HeldName(i) + "\" dest=\"" + kDeviceName + "\"><ReqState /></VNX>")));
  }
  // Each named and answered: nothing of them waits in the program now.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (size_t i = 0; i < kCap; ++i) {
    ASSERT_TRUE(ReadUntil(held[i], "dest=\"" + HeldName(i) + "\"", limit)) << "connection " << i;
  }

  VnxClient newcomer;
  const double seconds = NewcomerServedSeconds(&newcomer);
  ASSERT_GE(seconds, 0) << LogText();
  std::cout << "a newcomer from another host beside " << kCap << " idle named connections of one host answered in "
            << seconds << " s (" << alone << " s with free slots)\n";
  // Making room costs the program a close and a line: the newcomer is served about as soon as with free slots, three
  // times as long and a second at most, whatever the machine's load.
  EXPECT_LT(seconds, 3 * alone + 1.0);
  const std::string madeRoom =
      "(idle, one of " + std::to_string(kCap) + " connections from 127.0.0.2) closed to make room for 127.0.0.1:";
  EXPECT_TRUE(WaitUntil(10, [&] { return LogCount(madeRoom) == 1; })) << LogCount(madeRoom);
  // One of them gave its slot up; the others stay.
  std::vector<bool> ended(kCap, false);
  EXPECT_TRUE(WaitUntil(10, [&] { return MarkEnded(held, &ended) > 0; }));
  EXPECT_EQ(MarkEnded(held, &ended), 1u);

  const int more = ConnectFrom("127.0.0.2", port_);
  ASSERT_GE(more, 0);
  EXPECT_FALSE(ReadUntil(more, "<VNX", std::chrono::steady_clock::now() + std::chrono::seconds(10)));
  const std::string refused = std::to_string(kCap - 1) + " of them from 127.0.0.2, and no other address holds two more";
  EXPECT_TRUE(WaitUntil(10, [&] { return LogCount(refused) == 1; })) << LogCount(refused);
  close(more);
  EXPECT_TRUE(Enumerated(newcomer));
  for (int fd : held) close(fd);
  EXPECT_TRUE(program.Running());
}

// Two hosts holding half the slots each, every connection named and idle, the first host's poller just come back: a
// newcomer from a third host takes its slot from the second host, whose oldest connection is the newest, and the
// first host's listener, the connection held longest of all, stays. Before, the host whose last connection came
// last gave way: the listener was closed, and its reconnect refused. 127.0.0.2 and 127.0.0.3 stand for the hosts.
TEST_F(XmlTcpConnectionsEndToEnd, AHostWhosePollerCameBackKeepsItsListener) {
  LayOut("20x");
  Program program(root_);
  VnxClient probe;
  ASSERT_TRUE(Connect(&probe, &program)) << program.Output();
  probe.Close();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  auto ask = [&](int fd, const std::string& name) {
    return app_test::SendAllBytes(
               fd, EncodeVnxFrame("<VNX source=\"" + name + "\" dest=\"" + kDeviceName + "\"><ReqState /></VNX>")) &&
           ReadUntil(fd, "dest=\"" + name + "\"", limit);
  };
  // first[0] is the listener, first[1] the poller; names "a..." for the first host, "b..." for the second.
  std::vector<int> held;
  std::vector<std::string> names;
  for (size_t i = 0; i < kCap; ++i) {
    const bool ofFirst = i < kCap / 2;
    const int fd = ConnectFrom(ofFirst ? "127.0.0.2" : "127.0.0.3", port_);
    ASSERT_GE(fd, 0) << "connection " << i;
    held.push_back(fd);
    names.push_back((ofFirst ? "a" : "b") + HeldName(i));
    ASSERT_TRUE(app_test::SendAllBytes(
        fd, EncodeVnxFrame("<VNX source=\"" + names[i] + "\" dest=\"" + kDeviceName + "\"><ReqState /></VNX>")));
  }
  for (size_t i = 0; i < kCap; ++i) ASSERT_TRUE(ReadUntil(held[i], "dest=\"" + names[i] + "\"", limit)) << i;
  // The poller comes back. On a loaded machine the kernel may hand the program the new connection before the old
  // one's close, which then still holds its slot: the new one is refused, and the poller tries again, as one does.
  bool back = false;
  for (int tries = 0; tries < 50 && !back; ++tries) {
    if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    close(held[1]);
    held[1] = ConnectFrom("127.0.0.2", port_);
    ASSERT_GE(held[1], 0);
    back = ask(held[1], names[1]);
  }
  ASSERT_TRUE(back) << LogText();

  VnxClient newcomer;
  ASSERT_TRUE(newcomer.Connect("127.0.0.1", port_)) << newcomer.Error();
  ASSERT_TRUE(Enumerated(newcomer)) << LogText();
  const std::string madeRoom =
      "(idle, one of " + std::to_string(kCap / 2) + " connections from 127.0.0.3) closed to make room for 127.0.0.1:";
  EXPECT_TRUE(WaitUntil(10, [&] { return LogCount(madeRoom) == 1; })) << LogText();
  std::vector<bool> ended(kCap, false);
  EXPECT_TRUE(WaitUntil(10, [&] { return MarkEnded(held, &ended) > 0; }));
  EXPECT_EQ(MarkEnded(held, &ended), 1u);
  // None of the first host's.
  EXPECT_EQ(std::count(ended.begin(), ended.begin() + kCap / 2, true), 0);
  EXPECT_TRUE(ask(held[0], names[0]));
  EXPECT_TRUE(ask(held[1], names[1]));
  for (int fd : held) close(fd);
  EXPECT_TRUE(program.Running());
}

// One host keeps attempts open beyond every slot, each a frame begun and never ended, reopened as soon as it ends.
// The program takes its connects from the kernel as they come (another thread makes and joins the connections'
// threads) and closes at once those it makes no room for, and a connection gets a second to name itself before its
// own host's newcomer takes its slot: another host's connect is never dropped for a listen queue full of the
// flood's, and its "ReqState" is answered.
// On a machine busy enough that the accepting loop is kept from the processor for tens of milliseconds, the listen
// queue can fill with the flood's connects and another host's connect is taken at its first retry (a second on):
// that passes; one left until the flood's own connections end does not.
TEST_F(XmlTcpConnectionsEndToEnd, AHostConnectingAgainAndAgainLeavesAnotherHostsConnectsAcceptedAndAnswered) {
  LayOut("20x");
  Program program(root_);
  VnxClient probe;
  ASSERT_TRUE(Connect(&probe, &program)) << program.Output();
  probe.Close();
  struct Asked {
    double connectSeconds;
    double answerSeconds;
    bool answered;
  };
  int asks = 0;
  const auto ask = [&] {
    const std::string name = "asker" + std::to_string(asks++);
    const auto start = std::chrono::steady_clock::now();
    const int fd = ConnectFrom("127.0.0.3", port_);
    const auto connected = std::chrono::steady_clock::now();
    const bool answered =
        fd >= 0 &&
        app_test::SendAllBytes(
            fd, EncodeVnxFrame("<VNX source=\"" + name + "\" dest=\"" + kDeviceName + "\"><ReqState /></VNX>")) &&
        ReadUntil(fd, "dest=\"" + name + "\"", start + std::chrono::seconds(30));
    const auto done = std::chrono::steady_clock::now();
    if (fd >= 0) close(fd);
    return Asked{std::chrono::duration<double>(connected - start).count(),
                 std::chrono::duration<double>(done - start).count(), answered};
  };
  const Asked control = ask();
  ASSERT_TRUE(control.answered) << LogText();
  // The slots and as many again, reconnecting: what the sanitizer build carries (two threads for every connection
  // admitted) of the 1,500 the Release run measures.
  const size_t attempts = 2 * kCap + 64;
  app_test::ReconnectingFlood flood(
      "127.0.0.2", port_, app_test::VnxLength(100000) + "<VNX source=\"flood\" dest=\"" + kDeviceName + "\">",
      attempts);
  ASSERT_TRUE(WaitUntil(60, [&] { return flood.Ended() >= attempts; }))
      << flood.Opened() << " attempts opened, " << flood.Ended() << " ended";
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE("ask " + std::to_string(i));
    const Asked asked = ask();
    EXPECT_TRUE(asked.answered);
    // Taken at the first try, or at the first retry (a dropped connect is tried again a second later, then three).
    EXPECT_LT(asked.connectSeconds, 3.0);
    EXPECT_LT(asked.answerSeconds - asked.connectSeconds, 3 * control.answerSeconds + 1.0)
        << "against a control of " << control.answerSeconds << " s";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::cout << "beside " << attempts << " reconnecting attempts (" << flood.Opened() << " opened, " << flood.Ended()
            << " ended): another host's ReqState answered (alone " << control.answerSeconds << " s)\n";
  EXPECT_TRUE(program.Running());
}
