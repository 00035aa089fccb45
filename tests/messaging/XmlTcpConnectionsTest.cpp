// What XML-over-TCP connections cost the service beyond their received texts: the sockets and threads of a burst
// of connections (ended ones are reaped at once, not after the accept pass), the bytes waiting for clients that
// stop reading (one budget shared by every connection; the one holding the most goes), and a listening port that
// is taken (logged once with the port and the reason; served once it frees). The real service, table and
// connections on 127.0.0.1, with small limits.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LogSettle.h"
#include "LogTestSupport.h"
#include "ProcessHoldings.h"
#include "VnxTestSupport.h"
#include "WaitFor.h"
#include "messaging/Comm.h"
#include "messaging/VnxFrame.h"

namespace {

// A client process that connects count times as fast as it can, only system calls after the fork (so its sockets
// are not the test's): an even one closes each connection at once, an odd one keeps its last three. Exits 0 when
// every connect succeeded.
pid_t SpawnConnector(int port, int index, int count) {
  struct sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  int kept[3] = {-1, -1, -1};
  for (int n = 0; n < count; ++n) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) _exit(1);
    if (index % 2 == 0) {
      close(fd);
      continue;
    }
    if (kept[n % 3] >= 0) close(kept[n % 3]);
    kept[n % 3] = fd;
  }
  _exit(0);
}

// Clients connect as fast as they can, some leaving at once and some staying unnamed (so each newcomer past the cap
// closes the oldest of them): the service holds the cap, the few connections still ending and as many newcomers
// meanwhile, never the backlog.
TEST(XmlTcpConnections, ABurstHoldsAtMostTheCapAndTheEndingConnections) {
  constexpr size_t kCap = 4;
  constexpr int kConnectors = 8;
  constexpr int kConnects = 60;
  VnxServiceHarness rig;
  ASSERT_TRUE(rig.Start(kCap));
  HoldingsPeak peak(getpid());
  std::vector<pid_t> connectors;
  for (int i = 0; i < kConnectors; ++i) connectors.push_back(SpawnConnector(rig.Port(), i, kConnects));
  int failed = 0;
  for (pid_t pid : connectors) {
    int status = -1;
    failed += pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
  }
  peak.Stop();
  std::cout << "burst of " << kConnectors * kConnects << " connections, cap " << kCap << ": at most "
            << peak.ExtraSockets() << " sockets and " << peak.ExtraThreads() << " threads held for them\n";
  EXPECT_EQ(failed, 0);
  // The cap, the connections ending, and as many newcomers held while they end (a socket each, no thread).
  EXPECT_LE(peak.ExtraSockets(), kCap + 2 * XmlTcpService::kEndingConnections + 1);
  EXPECT_LE(peak.ExtraThreads(), 2 * (kCap + XmlTcpService::kEndingConnections) + kThreadsStillLeaving);
  // Every socket and thread goes with its connection.
  EXPECT_TRUE(WaitFor([&] { return peak.BackToStart(); }));
  VnxTestClient late(rig.Port());
  std::string text;
  EXPECT_TRUE(late.ReadFrame(&text));  // served: its keep-alive comes
}

// With no descriptor left the pending client cannot be accepted: the service says so once and waits (before, it
// polled the still readable listener at full speed), then takes the client once a descriptor is free.
TEST(XmlTcpConnections, WithoutDescriptorsAcceptWaitsQuietlyAndServesOnceOneIsFree) {
  LogCapture& capture = SettledLogCapture();
  VnxServiceHarness rig;
  ASSERT_TRUE(rig.Start());
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // A client in a process of its own, where descriptors are still to be had.
  const int port = rig.Port();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  struct sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  // The lowest free descriptor: with the limit there, none can be made.
  const int lowest = open("/dev/null", O_RDONLY);
  ASSERT_GE(lowest, 0);
  close(lowest);
  struct rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowest);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  const pid_t client = fork();
  if (client == 0) {
    setrlimit(RLIMIT_NOFILE, &saved);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const char result = fd >= 0 && connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0;
    if (write(ready[1], &result, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char connected = 0;
  const bool told = client > 0 && read(ready[0], &connected, 1) == 1;
  struct rusage before;
  getrusage(RUSAGE_SELF, &before);
  const bool logged = WaitFor([&] { return CountLogRecords(capture, "accept failed: Too many open files") > 0; });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  struct rusage after;
  getrusage(RUSAGE_SELF, &after);
  const size_t served = rig.Service().ConnectionCount();
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_TRUE(told && connected);
  EXPECT_TRUE(logged);
  EXPECT_EQ(served, 0u);
  auto cpuMs = [](const struct rusage& usage) {
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
  };
  EXPECT_LT(cpuMs(after) - cpuMs(before), 200);
  EXPECT_TRUE(WaitFor([&] { return rig.Service().ConnectionCount() == 1; }));
  EXPECT_EQ(CountLogRecords(capture, "accept failed"), 1u);
  if (client > 0) {
    kill(client, SIGKILL);
    waitpid(client, nullptr, 0);
  }
  close(ready[0]);
  close(ready[1]);
}

// Connections over socket pairs whose threads never run, so their outgoing lists only grow.
class OutgoingBudgetTest : public ::testing::Test {
 protected:
  static constexpr size_t kBudget = 1u << 20;

  OutgoingBudgetTest() : table_(Limits()) {}
  static DestinatorLimits Limits() {
    DestinatorLimits limits;
    limits.outgoingBytes = kBudget;
    return limits;
  }
  void SetUp() override {
    for (int i = 0; i < 3; ++i) {
      int pair[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
      peers_.push_back(pair[1]);
      Comm::Params params;
      params.socket = pair[0];
      params.id = static_cast<uint64_t>(i + 1);
      params.peerAddress = "127.0.0.1";
      params.peerPort = i + 1;
      params.destinators = &table_;
      comms_.push_back(std::make_shared<Comm>(params));
      table_.AddConnection(comms_.back());
      ASSERT_TRUE(table_.BindConnection(Name(i).c_str(), params.id, nullptr));
    }
  }
  void TearDown() override {
    table_.Clear();
    comms_.clear();
    for (int fd : peers_) close(fd);
  }
  static std::string Name(int i) { return std::string(1, static_cast<char>('A' + i)); }
  void Route(int to, size_t bytes) {
    const std::string text = "<VNX dest=\"" + Name(to) + "\" data=\"" + std::string(bytes - 24, 'x') + "\" />";
    ASSERT_EQ(text.size(), bytes);
    table_.RouteToDestinators(nullptr, Name(to).c_str(), text.c_str(), nullptr);
  }

  DestinatorTable table_;
  std::vector<std::shared_ptr<Comm>> comms_;
  std::vector<int> peers_;
};

TEST_F(OutgoingBudgetTest, TheConnectionHoldingTheMostStopsSendingFirstAndGivesItsBytesBack) {
  LogCapture& capture = SettledLogCapture();
  Route(0, 600000);
  Route(1, 300000);
  EXPECT_EQ(table_.OutgoingBytes(), 900000u);
  // C's text does not fit: A, which holds the most, stops sending, not C; what A's client sent is still read.
  Route(2, 200000);
  EXPECT_FALSE(comms_[0]->Reachable());
  EXPECT_TRUE(comms_[0]->IsAlive());
  EXPECT_TRUE(comms_[1]->Reachable());
  EXPECT_TRUE(comms_[2]->Reachable());
  EXPECT_EQ(table_.OutgoingBytes(), 500000u);
  EXPECT_EQ(comms_[2]->HeldBytes(), 200000u);
  // The one holding the most may be the addressee itself; nothing is queued on a connection that stopped sending.
  Route(1, 900000);
  EXPECT_FALSE(comms_[1]->Reachable());
  EXPECT_TRUE(comms_[1]->IsAlive());
  EXPECT_EQ(table_.OutgoingBytes(), 200000u);
  comms_[2]->Close();
  EXPECT_EQ(table_.OutgoingBytes(), 0u);
  EXPECT_EQ(comms_[2]->HeldBytes(), 0u);
  std::vector<LogRecord> records = capture.WaitFor(2, "VexoXML");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].freeText,
            "Output budget of 1048576 bytes for all clients spent: 127.0.0.1:1, holding the most (600000 bytes), "
            "sending stopped");
  EXPECT_EQ(records[1].freeText,
            "Output budget of 1048576 bytes for all clients spent: 127.0.0.1:2, holding the most (300000 bytes), "
            "sending stopped");
}

// What the analysis tells everybody of how it stands ("State", "Mask" and "Tuning", whoever asked) waits once on each
// client's list however often it is told; the same kinds addressed to one client or answering a request without
// "source" (every client hears those answers), and every other kind, wait each time.
TEST_F(OutgoingBudgetTest, WhatEverybodyIsToldOfHowTheAnalysisStandsWaitsOnceOnEachList) {
  struct Case {
    bool standing;     // routed as how the analysis stands
    const char* kind;
    const char* dest;  // null: everybody
    size_t waitingOnA;
    size_t waitingOnB;
  };
  const Case cases[] = {
      {true, "State", nullptr, 1, 1},      {true, "Mask", nullptr, 1, 1},     {true, "Tuning", nullptr, 1, 1},
      {true, "Incident", nullptr, 20, 20}, {false, "State", nullptr, 20, 20}, {false, "Mask", nullptr, 20, 20},
      {false, "Tuning", nullptr, 20, 20},  {false, "Mask", "A", 20, 0},       {false, "State", "A", 20, 0},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 20; ++i) {
      const std::string text = std::string("<VNX source=\"DEV\"") + (c.dest != nullptr ? " dest=\"A\"" : "") +
                               "><" + c.kind + " n=\"" + std::to_string(i) + "\" /></VNX>";
      IXML_Node* message = ImportXMLNode(text.c_str());
      ASSERT_NE(message, nullptr);
      if (c.standing) {
        table_.RouteStanding(c.kind, text.c_str(), message->GetChild(0));
      } else {
        table_.RouteToDestinators(c.kind, c.dest, text.c_str(), message->GetChild(0));
      }
      DeleteXMLNode(message);
    }
    const std::string what = std::string(c.kind) + (c.dest != nullptr ? " to A" : "") + (c.standing ? ", standing" : "");
    EXPECT_EQ(comms_[0]->List().texts, c.waitingOnA) << what;
    EXPECT_EQ(comms_[1]->List().texts, c.waitingOnB) << what;
    for (const std::shared_ptr<Comm>& comm : comms_) comm->SendPass();
  }
}

// Named clients that never read beside one that does, while messages flow to everybody: the bytes waiting for them
// all stay within the budget, each stalled client is closed in its turn with one record, and the reader gets every
// message.
TEST(XmlTcpConnections, StalledClientsShareOneOutgoingBudgetAndReadersAreServed) {
  constexpr size_t kBudget = 4u << 20;
  constexpr int kStalled = 6;
  constexpr int kMessages = 1280;  // 20 MiB for each client
  LogCapture& capture = SettledLogCapture();
  VnxServiceLimits limits;
  limits.names.outgoingBytes = kBudget;
  VnxServiceHarness rig(limits);
  ASSERT_TRUE(rig.Start());
  std::vector<std::unique_ptr<VnxTestClient>> stalled;
  for (int i = 0; i < kStalled; ++i) stalled.push_back(rig.Named("STALLED" + std::to_string(i), "<Hello />", 4096));
  std::unique_ptr<VnxTestClient> reader = rig.Named("READER");

  std::atomic<int> received{0};
  std::thread readerThread([&] {
    std::string text;
    while (received.load() < kMessages && reader->ReadMessage(&text)) {
      if (text.find("<Count") != std::string::npos) ++received;
    }
  });
  const std::string message = "<VNX source=\"DEV\"><Count payload=\"" + std::string(16 * 1024, 'x') + "\" /></VNX>";
  size_t most = 0;
  for (int i = 0; i < kMessages; ++i) {
    // The reader keeps up within a few messages, so it never holds the most.
    if (i % 8 == 0 && !WaitFor([&] { return received.load() >= i - 8; })) {
      ADD_FAILURE() << "reader stuck at " << received.load() << " of " << i;
      break;
    }
    SendVnxMessage(message.c_str());
    most = std::max(most, rig.table.OutgoingBytes());
  }
  readerThread.join();
  std::cout << "at most " << most << " bytes waiting for " << kStalled + 1 << " clients (budget " << kBudget << ")\n";
  EXPECT_EQ(received.load(), kMessages);
  EXPECT_LE(most, kBudget);
  for (int i = 0; i < kStalled; ++i) {
    SCOPED_TRACE(i);
    // What the kernel still holds for it is handed over first, at a loaded machine's pace.
    EXPECT_TRUE(stalled[i]->WaitForClose(60));
    EXPECT_TRUE(WaitFor([&] {
      return CountLogRecords(capture, "spent: STALLED" + std::to_string(i) + ", holding the most") == 1;
    }));
  }
  EXPECT_EQ(CountLogRecords(capture, "READER"), 0u);
  EXPECT_TRUE(WaitFor([&] { return rig.table.OutgoingBytes() == 0; }));
}

// Reads frames from a connection's peer socket until count of them hold needle; how many did (fewer when nothing
// came for ten seconds).
size_t ReadAnswers(int fd, const std::string& needle, size_t count) {
  std::string buffer;
  size_t found = 0;
  while (found < count) {
    if (buffer.size() >= 4) {
      const size_t length = DecodeVnxFrameLength(reinterpret_cast<const unsigned char*>(buffer.data()));
      if (buffer.size() >= 4 + length) {
        if (buffer.substr(4, length).find(needle) != std::string::npos) ++found;
        buffer.erase(0, 4 + length);
        continue;
      }
    }
    struct pollfd readable = {fd, POLLIN, 0};
    char chunk[65536];
    const ssize_t got = poll(&readable, 1, 10000) > 0 ? recv(fd, chunk, sizeof chunk, 0) : -1;
    if (got <= 0) break;
    buffer.append(chunk, static_cast<size_t>(got));
  }
  return found;
}

// The client of one connection sent a message of more requests than its list holds; nothing leaves that list until
// its threads start. Its commands wait once half the list is taken, while another sender's commands go on alone;
// its list never overflows, and once the connection sends, the rest of its commands run and every answer comes.
TEST(XmlTcpConnections, ASendersCommandsWaitForRoomForItsAnswersWhileOthersGoOn) {
  LogCapture& capture = SettledLogCapture();
  constexpr size_t kMany = Comm::kMaxQueuedTexts + 100;
  // In turn with them, enough to take the waiting sender past its bound if it did not wait.
  constexpr size_t kOthers = Comm::kMaxQueuedTexts - Comm::kAnswerRoomTexts + 100;
  VnxInputQueues input;
  DestinatorTable table;
  int pairs[2][2];
  std::shared_ptr<Comm> comms[2];
  const char* names[2] = {"MANY", "M"};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pairs[i]), 0);
    Comm::Params params;
    params.socket = pairs[i][0];
    params.id = static_cast<uint64_t>(i + 1);
    params.peerAddress = "127.0.0.1";
    params.destinators = &table;
    params.input = &input;
    comms[i] = std::make_shared<Comm>(params);
    table.AddConnection(comms[i]);
    ASSERT_TRUE(table.BindConnection(names[i], params.id, nullptr));
  }
  const auto message = [](const char* source, size_t requests) {
    std::string text = "<VNX source=\"" + std::string(source) + "\" dest=\"DEV\">";
    for (size_t i = 0; i < requests; ++i) text += "<ReqState />";
    return text + "</VNX>";
  };
  const auto queue = [&](uint64_t sender, const std::string& text) {
    return input.Reserve(sender, text.size(), [] { return false; }) == VnxInputQueues::Grant::kGranted &&
           input.PushReserved(VnxInput::kEthernet, sender, text, [] { return false; });
  };
  {
    ProcessingLoopRig rig(&input, &table);
    ASSERT_TRUE(queue(1, message("MANY", kMany)));
    ASSERT_TRUE(rig.Start());
    ASSERT_TRUE(WaitFor([&] { return !comms[0]->HasRoomForAnswers(); }));
    // From a sender that is no connection of the table, its answers to M's connection.
    ASSERT_TRUE(queue(99, message("M", kOthers)));
    ASSERT_TRUE(comms[1]->Start());
    EXPECT_EQ(ReadAnswers(pairs[1][1], "dest=\"M\"", kOthers), kOthers);
    EXPECT_TRUE(comms[0]->Reachable());
    ASSERT_TRUE(comms[0]->Start());
    EXPECT_EQ(ReadAnswers(pairs[0][1], "dest=\"MANY\"", kMany), kMany);
  }
  EXPECT_EQ(CountLogRecords(capture, "Output overflow"), 0u);
  table.Clear();
  for (int i = 0; i < 2; ++i) {
    comms[i].reset();
    close(pairs[i][1]);
  }
}

int TakenPort(int* holder) {
  *holder = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  socklen_t length = sizeof address;
  if (bind(*holder, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0 || listen(*holder, 1) != 0 ||
      getsockname(*holder, reinterpret_cast<struct sockaddr*>(&address), &length) != 0) {
    return -1;
  }
  return ntohs(address.sin_port);
}

TEST(XmlTcpConnections, ATakenPortIsLoggedOnceWithTheReasonAndServedOnceFree) {
  int holder = -1;
  const int port = TakenPort(&holder);
  ASSERT_GT(port, 0);
  LogCapture& capture = SettledLogCapture();
  FakeVnxDevice device;
  FakeVnxConfiguration configuration;
  configuration.port = port;
  DestinatorTable table;
  VnxInputQueues input;
  XmlTcpService service(ServiceParamsOver(&device, &configuration, &table, &input));
  ASSERT_EQ(service.Start(), 0);
  const std::string refused =
      "XML/TCP service cannot bind 127.0.0.1:" + std::to_string(port) + ": Address already in use (bind returns 98)";
  ASSERT_TRUE(WaitFor([&] { return CountLogRecords(capture, refused) == 1; }));
  // Ten more attempts fail the same way and add nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(10 * XmlTcpService::kBindRetryMs));
  EXPECT_EQ(CountLogRecords(capture, "cannot bind"), 1u);
  EXPECT_EQ(service.ListeningPort(), 0);
  close(holder);
  ASSERT_TRUE(WaitFor([&] { return service.ListeningPort() == port; }));
  VnxTestClient client(port);
  std::string text;
  EXPECT_TRUE(client.ReadFrame(&text));
  EXPECT_TRUE(WaitFor([&] {
    return CountLogRecords(capture, "XML/TCP service bound 127.0.0.1:" + std::to_string(port)) == 1;
  }));
  EXPECT_EQ(CountLogRecords(capture, "cannot bind"), 1u);
  service.Stop();
  SetVnxNetworkOutput(nullptr);
}

}  // namespace
