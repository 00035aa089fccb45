// What a hostile or careless client can hold of the XML-over-TCP service: the address it listens on, bytes of
// received text, partial frames, source names and connection slots. The service, processing loop and processor
// are wired as the application wires them (the tests' harness), with small limits set here; clients are real
// sockets on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "LogSettle.h"
#include "LogTestSupport.h"
#include "LoopbackSocket.h"
#include "VnxTestSupport.h"
#include "WaitFor.h"
#include "foundation/LogClientScope.h"
#include "foundation/LogEvent.h"
#include "foundation/Logger.h"
#include "messaging/ParseAllowance.h"

namespace {

std::vector<std::string> Names(DestinatorTable& table) {
  std::vector<std::string> names;
  for (const Destinator& destinator : table.Snapshot()) names.push_back(destinator.name);
  return names;
}

// Asks for the state under that source and waits for the answer addressed to it.
bool Answers(VnxTestClient& client, const std::string& source) {
  if (!client.Send("<VNX source=\"" + source + "\" dest=\"DEV\"><ReqState /></VNX>")) return false;
  return client.WaitForMessage("dest=\"" + source + "\"").find("<State") != std::string::npos;
}

// An address that does not parse starts nothing (before, the service listened on every interface); the next
// start with a good address serves.
TEST(XmlTcpServiceLimits, AnAddressThatDoesNotParseListensNowhere) {
  LogCapture& capture = SettledLogCapture();
  FakeVnxDevice device;
  FakeVnxConfiguration configuration;
  configuration.port = FreeProgramPort();
  ASSERT_GT(configuration.port, 0);
  DestinatorTable table;
  VnxInputQueues input;
  XmlTcpService service(ServiceParamsOver(&device, &configuration, &table, &input));
  for (const char* address : {"", "not-an-address", "300.1.1.1", "10.1"}) {
    SCOPED_TRACE(address);
    device.ipAddress = address;
    EXPECT_EQ(service.Start(), EADDRNOTAVAIL);
    EXPECT_FALSE(service.IsRunning());
    VnxTestClient client(configuration.port);
    EXPECT_FALSE(client.Connected());
  }
  EXPECT_TRUE(WaitFor([&] { return CountLogRecords(capture, "is no IPv4 address") == 4; }));
  device.ipAddress = "127.0.0.1";
  ASSERT_EQ(service.Start(), 0);
  ASSERT_TRUE(WaitFor([&] { return service.ListeningPort() != 0; }));
  VnxTestClient client(configuration.port);
  ASSERT_TRUE(client.Connected());
  std::string text;
  EXPECT_TRUE(client.ReadFrame(&text));  // served: its keep-alive comes
  service.Stop();
  SetVnxNetworkOutput(nullptr);
}

// A frame begun and left incomplete holds no more than what arrived and is dropped: at its deadline, or, when it is
// larger than a window's minimum, sooner once a window of reading brought too few of its bytes; the other clients
// are served meanwhile.
TEST(XmlTcpServiceLimits, AnIncompleteFrameIsClosedAtItsDeadlineOrSoonerForItsRate) {
  LogCapture& capture = SettledLogCapture();
  struct Rule {
    const char* what;
    int64_t partialFrameMs;
    int64_t frameRateWindowMs;
    size_t minBytesPerSec;
    const char* deadlineLogged;
  };
  const Rule rules[] = {
      // 64 MiB a second: no frame here is larger than a window's minimum, and none gets more than the deadline.
      {"deadline", 300, Comm::kDefaultFrameRateWindowMs, 64u << 20, "incomplete after 300 ms"},
      // 64 KiB a second: 13,107 bytes a window. Frames no larger than that are held to the deadline alone.
      {"rate", 2000, 200, 64u << 10, "incomplete after 2000 ms"},
  };
  struct Case {
    const char* what;
    std::string bytes;
    bool rated;  // its length is known and larger than a window's minimum
  };
  const std::vector<Case> cases = {
      {"part of the length", std::string("\x10\x00", 2), false},
      {"text begun", VnxLengthBytes(1u << 20) + "<VNX source", true},
      {"header begun", VnxLengthBytes(100) + "<V", false},
      {"text stopped short", VnxLengthBytes(1u << 20) + "<VNX source=\"" + std::string(200000, 's'), true},
  };
  for (const Rule& rule : rules) {
    SCOPED_TRACE(rule.what);
    const bool byRate = rule.minBytesPerSec < (1u << 20);
    size_t slow = 0;
    for (const Case& c : cases) slow += byRate && c.rated ? 1 : 0;
    capture.Clear();
    VnxServiceLimits limits;
    limits.framePace.partialFrameMs = rule.partialFrameMs;
    limits.framePace.rateSpanMs = rule.frameRateWindowMs;
    limits.framePace.minBytesPerSec = rule.minBytesPerSec;
    VnxServiceHarness rig(limits);
    ASSERT_TRUE(rig.Start());
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      VnxTestClient slowClient(rig.Port());
      VnxTestClient other(rig.Port());
      ASSERT_TRUE(slowClient.SendRaw(c.bytes));
      EXPECT_TRUE(Answers(other, "other"));
      EXPECT_TRUE(slowClient.WaitForClose());
    }
    EXPECT_TRUE(WaitFor([&] { return CountLogRecords(capture, "arriving too slowly") == slow; }));
    EXPECT_TRUE(WaitFor([&] { return CountLogRecords(capture, rule.deadlineLogged) == cases.size() - slow; }));
    // Nothing stays reserved for the frames that never came.
    EXPECT_TRUE(WaitFor([&] { return rig.input.ChargedBytes() == 0; }));
  }
}

// The rate is measured over the time the frame is read: a frame that waits for room in the input longer than a
// window is not closed for it.
TEST(XmlTcpServiceLimits, WaitsForRoomDoNotCountAgainstAFramesRate) {
  LogCapture& capture = SettledLogCapture();
  VnxServiceLimits limits;
  limits.processing = false;
  limits.input.allowanceBytes = 1024;
  limits.input.sharedBytes = 16 * 1024;
  limits.input.senderBytes = 16 * 1024;
  limits.framePace.rateSpanMs = 200;
  limits.framePace.minBytesPerSec = 64 * 1024;
  VnxServiceHarness rig(limits);
  ASSERT_TRUE(rig.Start());
  auto text = [](const char* source, size_t bytes) {
    return "<VNX source=\"" + std::string(source) + "\"><Junk data=\"" + std::string(bytes, 'x') + "\" /></VNX>";
  };
  VnxTestClient holder(rig.Port());
  ASSERT_TRUE(holder.Send(text("A", 14 * 1024)));
  ASSERT_TRUE(WaitFor([&] { return rig.input.Size(VnxInput::kEthernet) == 1; }));
  VnxTestClient waiting(rig.Port());
  ASSERT_TRUE(waiting.Send(text("B", 8 * 1024)));
  ASSERT_TRUE(WaitFor([&] { return rig.input.Waiting() == 1; }));
  // A large frame begun after it stops and is closed: a window has passed since B began to wait.
  VnxTestClient stalled(rig.Port());
  ASSERT_TRUE(stalled.SendRaw(VnxLengthBytes(1u << 20) + "<V"));
  EXPECT_TRUE(stalled.WaitForClose());
  ASSERT_TRUE(WaitFor([&] { return CountLogRecords(capture, "arriving too slowly") == 1; }));
  std::vector<std::string> taken;
  ASSERT_TRUE(WaitFor([&] {
    VnxInput from;
    std::string next;
    while (rig.input.Pop(&from, &next, 0)) taken.push_back(next.substr(0, 16));
    return taken.size() == 2;
  }));
  EXPECT_EQ(taken[1], "<VNX source=\"B\">");
  ASSERT_TRUE(waiting.Send(text("B", 10)));
  EXPECT_TRUE(WaitFor([&] { return rig.input.Size(VnxInput::kEthernet) == 1; }));
  EXPECT_EQ(CountLogRecords(capture, "arriving too slowly"), 1u);
}

// A flood of large frames spends its own share only: the bytes held stay within the budget, the sender waits, and
// a short request of another client gets in and is taken next, not after the flood.
TEST(XmlTcpServiceLimits, ReceivedTextsAreBoundedInBytesAndTakenInTurn) {
  VnxServiceLimits limits;
  limits.processing = false;
  limits.input.allowanceBytes = 1024;
  limits.input.sharedBytes = 48 * 1024;
  limits.input.senderBytes = 32 * 1024;
  VnxServiceHarness rig(limits);
  ASSERT_TRUE(rig.Start());
  const size_t bound = limits.input.sharedBytes + 3 * limits.input.allowanceBytes;

  std::vector<std::unique_ptr<VnxTestClient>> flooders;
  std::vector<std::thread> senders;
  const std::string big = "<VNX source=\"F\"><Junk data=\"" + std::string(8000, 'x') + "\" /></VNX>";
  for (int i = 0; i < 2; ++i) {
    flooders.emplace_back(new VnxTestClient(rig.Port()));
    // Far more than the budget; the client's sends back up in TCP.
    std::string burst;
    for (int n = 0; n < 40; ++n) burst += EncodeVnxFrame(big);
    VnxTestClient* flooder = flooders.back().get();
    senders.emplace_back([flooder, burst] { flooder->SendRaw(burst); });
  }
  // Both flooders are held back once their shares (and the shared budget) are spent.
  ASSERT_TRUE(WaitFor([&] { return rig.input.Size(VnxInput::kEthernet) >= 6 && rig.input.Waiting() == 2; }));
  EXPECT_LE(rig.input.ChargedBytes(), bound);

  // The name is bound before the text is queued: wait for the text itself, since nothing else moves now.
  const size_t queued = rig.input.Size(VnxInput::kEthernet);
  VnxTestClient polite(rig.Port());
  ASSERT_TRUE(polite.Send("<VNX source=\"P\"><ReqAnaEnum /></VNX>"));
  ASSERT_TRUE(WaitFor([&] { return rig.input.Size(VnxInput::kEthernet) == queued + 1; }));
  EXPECT_EQ(Names(rig.table).size(), 2u);  // F (both flooders) and P
  // Taken in turn: the polite request comes within one round of the three senders.
  int politeAt = -1;
  size_t junk = 0;
  size_t most = 0;
  for (int taken = 0; junk < 80; ++taken) {
    VnxInput from;
    std::string text;
    const size_t charged = rig.input.ChargedBytes();
    most = charged > most ? charged : most;
    if (!rig.input.Pop(&from, &text, 5000)) break;
    junk += text.find("<Junk") != std::string::npos ? 1 : 0;
    if (text.find("source=\"P\"") != std::string::npos) politeAt = taken;
  }
  EXPECT_GE(politeAt, 0);
  EXPECT_LT(politeAt, 3);
  // Everything the flooders sent still arrives, within the bound all the while.
  EXPECT_EQ(junk, 80u);
  EXPECT_LE(most, bound);
  for (auto& flooder : flooders) shutdown(flooder->Fd(), SHUT_RDWR);
  for (std::thread& sender : senders) sender.join();
}

// Texts for the analysis are bounded in bytes too: a client's text beyond its room waits, its client's later
// messages behind it, until a frame has taken the texts before; one larger than all the room is refused and logged.
TEST(XmlTcpServiceLimits, AClientsTextsForTheAnalysisWaitForRoomInBytes) {
  LogCapture& capture = SettledLogCapture();
  VnxServiceLimits limits;
  limits.analysis.sharedBytes = 64 * 1024;
  limits.analysis.allowanceBytes = 0;
  VnxServiceHarness rig(limits);
  ASSERT_TRUE(rig.Start());
  ImageProcessingCommandQueue& queue = rig.AnalysisQueue();
  VnxTestClient client(rig.Port());
  const std::string big = "<VNX source=\"me\" dest=\"DEV\"><Junk data=\"" + std::string(30000, 'x') + "\" /></VNX>";
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client.Send(big));
  ASSERT_TRUE(client.Send("<VNX source=\"me\" dest=\"DEV\"><ReqState /></VNX>"));
  EXPECT_TRUE(WaitFor([&] { return queue.Size() == 2u && queue.Waiting().size() == 1u; }));
  EXPECT_LE(queue.Bytes(), 64u * 1024u);
  // A frame takes the two: the third gets in, and the request behind it is answered.
  EXPECT_EQ(queue.Drain([](const char*) {}), 2);
  EXPECT_NE(client.WaitForMessage("dest=\"me\"").find("<State"), std::string::npos);
  EXPECT_EQ(queue.Size(), 1u);
  EXPECT_TRUE(queue.Waiting().empty());
  const std::string huge = "<VNX source=\"me\" dest=\"DEV\"><Junk data=\"" + std::string(70000, 'x') + "\" /></VNX>";
  ASSERT_TRUE(client.Send(huge));
  EXPECT_TRUE(Answers(client, "me"));
  EXPECT_TRUE(WaitFor([&] { return CountLogRecords(capture, "Image processing command queue full") == 1; }));
  EXPECT_EQ(queue.Size(), 1u);
  EXPECT_EQ(CountLogRecords(capture, "holds its share"), 0u);
}

// Source names are bounded in length and in number per connection; the least recently used name goes first.
TEST(XmlTcpServiceLimits, SourceNamesAreBoundedInLengthAndNumber) {
  LogCapture& capture = SettledLogCapture();
  VnxServiceLimits limits;
  limits.names.namesPerConnection = 3;
  VnxServiceHarness rig(limits);
  ASSERT_TRUE(rig.Start());
  auto named = [&](const std::string& name) {
    const std::vector<std::string> names = Names(rig.table);
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  struct Case {
    size_t length;
    bool bound;
  };
  for (const Case& c : std::vector<Case>{{256, true}, {257, false}, {8u << 20, false}}) {
    SCOPED_TRACE(c.length);
    VnxTestClient client(rig.Port());
    const std::string name(c.length, 'n');
    ASSERT_TRUE(client.Send("<VNX source=\"" + name + "\"><Hello /></VNX>"));
    if (c.bound) {
      EXPECT_TRUE(WaitFor([&] { return named(name); }));
    } else {
      EXPECT_TRUE(WaitFor([&] {
        return CountLogRecords(capture, "Source name of " + std::to_string(c.length) + " bytes") == 1;
      }));
      EXPECT_FALSE(named(name));
    }
  }
  VnxTestClient client(rig.Port());
  for (const char* name : {"A", "B", "C", "A", "D"}) ASSERT_TRUE(Answers(client, name));
  std::vector<std::string> kept;
  for (const std::string& name : Names(rig.table)) {
    if (name.size() == 1) kept.push_back(name);
  }
  EXPECT_EQ(kept, (std::vector<std::string>{"A", "C", "D"}));
  EXPECT_TRUE(WaitFor([&] { return CountLogRecords(capture, "Source name B dropped: more than 3 names") == 1; }));
}

// A client that never names itself loses its connection at the deadline, or sooner when every slot is wanted; a
// named client that only listens keeps it.
TEST(XmlTcpServiceLimits, UnnamedClientsGiveWayNamedListenersStay) {
  VnxServiceLimits limits;
  limits.unnamedTimeoutMs = 300;
  VnxServiceHarness rig(limits);
  ASSERT_TRUE(rig.Start());
  VnxTestClient listener(rig.Port());
  ASSERT_TRUE(Answers(listener, "L"));
  VnxTestClient silent(rig.Port());
  EXPECT_TRUE(silent.WaitForClose());
  SendVnxMessage("<VNX source=\"DEV\"><Ping /></VNX>");
  EXPECT_NE(listener.WaitForMessage("<Ping"), "");

  // Judged on names alone: a connection in its first second would count as named.
  VnxServiceLimits settled;
  settled.settlingMs = 0;
  VnxServiceHarness small(settled);
  ASSERT_TRUE(small.Start(2));
  VnxTestClient unnamed(small.Port());
  VnxTestClient named(small.Port());
  ASSERT_TRUE(Answers(named, "N"));
  ASSERT_TRUE(WaitFor([&] { return small.Service().ConnectionCount() == 2; }));
  VnxTestClient newcomer(small.Port());
  EXPECT_TRUE(Answers(newcomer, "NEW"));
  EXPECT_TRUE(unnamed.WaitForClose());
  EXPECT_TRUE(Answers(named, "N"));
}

// Clients that have gone free their slots at once: a newcomer right after them is served, not closed at accept.
TEST(XmlTcpServiceLimits, SlotsOfClientsThatLeftAreFreeAtOnce) {
  VnxServiceHarness rig;
  ASSERT_TRUE(rig.Start(4));
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::unique_ptr<VnxTestClient>> leaving;
    for (int i = 0; i < 4; ++i) {
      leaving.emplace_back(new VnxTestClient(rig.Port()));
      ASSERT_TRUE(Answers(*leaving.back(), "C" + std::to_string(i)));
    }
    leaving.clear();
    VnxTestClient newcomer(rig.Port());
    EXPECT_TRUE(Answers(newcomer, "NEW"));
  }
}

// A client that reset its connection while a frame of it, read whole, waited for room in the input has not gone:
// making room for a newcomer leaves it (the newcomer is refused), and the frame is queued.
TEST(XmlTcpServiceLimits, AFrameInHandKeepsAResetClientsSlot) {
  LogCapture& capture = SettledLogCapture();
  VnxServiceHarness rig(HeldInputLimits());
  ASSERT_TRUE(rig.Start(1));
  std::unique_ptr<VnxTestClient> leaving(new VnxTestClient(rig.Port()));
  size_t bytes = 0;
  ASSERT_TRUE(leaving->SendRaw(MarkFrames("R", 3, &bytes)));
  // Two texts queued, the third read and charged, waiting for room; nothing left in the socket.
  ASSERT_TRUE(WaitFor([&] { return rig.input.Size(VnxInput::kEthernet) == 2 && rig.input.ChargedBytes() == bytes; }));
  const struct linger reset = {1, 0};
  ASSERT_EQ(setsockopt(leaving->Fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
  leaving.reset();

  VnxTestClient newcomer(rig.Port(), 0, "127.0.0.2");
  EXPECT_TRUE(newcomer.WaitForClose());
  EXPECT_TRUE(WaitFor([&] { return CountLogRecords(capture, "Connection from 127.0.0.2:") == 1; }));
  const std::vector<std::string> marks = TakeTexts(rig.input, 3);
  ASSERT_EQ(marks.size(), 3u);
  EXPECT_NE(marks[2].find("n=\"2\""), std::string::npos);
}

// Two slots, both taken by one address: a client whose first frame (text) waits for its parse, then a younger one
// that sent nothing; a newcomer of that address replaces the one that sent no source, the older of the two unless
// the waiting one counts as named. Checks which one is closed and that the one left and the newcomer are served.
void ExpectCountedNamedWhileItsParseWaits(const std::string& text, bool named) {
  ParseAllowance parses(ParseAllowanceLimits{100, 100, 50});
  VnxServiceLimits limits;
  limits.parses = &parses;
  // Judged on names alone: a connection in its first second would count as named.
  limits.settlingMs = 0;
  VnxServiceHarness rig(limits);
  ASSERT_TRUE(rig.Start(2));
  VnxTestClient waiting(rig.Port());
  std::unique_ptr<VnxTestClient> silent;
  std::unique_ptr<VnxTestClient> newcomer;
  {
    ParseAllowance::Hold everything = parses.Take(100);
    ASSERT_TRUE(waiting.Send(text));
    ASSERT_TRUE(WaitFor([&] { return parses.Waiting() == 1; }));
    silent.reset(new VnxTestClient(rig.Port()));
    ASSERT_TRUE(WaitFor([&] { return rig.Service().ConnectionCount() == 2; }));
    newcomer.reset(new VnxTestClient(rig.Port()));
    EXPECT_TRUE((named ? *silent : waiting).WaitForClose());
  }
  if (named) {
    EXPECT_NE(waiting.WaitForMessage("dest=\"N\""), "");
  } else {
    EXPECT_TRUE(Answers(*silent, "S"));
  }
  EXPECT_TRUE(Answers(*newcomer, "NEW"));
}

// A connection whose naming frame has been read counts as named while the frame waits for its parse: making room
// for a newcomer of its address closes the one that sent nothing, though younger, and the named one is answered.
TEST(XmlTcpServiceLimits, AConnectionIsNamedOnceItsNamingFrameIsRead) {
  ExpectCountedNamedWhileItsParseWaits("<VNX source=\"N\" dest=\"DEV\"><ReqState /></VNX>", true);
}

// A connection whose naming frame waits for its parse counts as named exactly when that parse will name it. Before,
// the look missed "Source" and "SOURCE" (the naming connection was closed) and took "&#32;", an empty "Source"
// before "source" and a name the table refuses as a name (the newcomer's own silent one was closed instead).
TEST(XmlTcpServiceLimits, AConnectionWaitingForItsParseIsNamedAsTheParseWillName) {
  struct Case {
    const char* what;
    std::string attributes;
    bool named;
  };
  const std::vector<Case> cases = {
      {"the name in another case", "Source=\"N\"", true},
      {"the name in capitals", "SOURCE=\"N\"", true},
      {"a blank once decoded", "source=\"&#32;\"", false},
      {"an empty one before another", "Source=\"\" source=\"N\"", false},
      {"a name longer than the table takes", "source=\"" + std::string(257, 'n') + "\"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectCountedNamedWhileItsParseWaits("<VNX " + c.attributes + " dest=\"DEV\"><ReqState /></VNX>", c.named);
  }
}

// Two hosts holding as many slots, every connection named and idle: a third host's newcomer takes its slot from the
// host whose oldest connection is the newest. Before, the host whose poller had just come back gave way and lost its
// listener, the connection held longest of all. 127.0.0.2 and 127.0.0.3 stand for the two hosts.
TEST(XmlTcpServiceLimits, AHostWhosePollerCameBackKeepsItsListener) {
  LogCapture& capture = SettledLogCapture();
  VnxServiceHarness rig;
  ASSERT_TRUE(rig.Start(4));
  VnxTestClient listener(rig.Port(), 0, "127.0.0.2");
  ASSERT_TRUE(Answers(listener, "L"));
  std::unique_ptr<VnxTestClient> poller(new VnxTestClient(rig.Port(), 0, "127.0.0.2"));
  ASSERT_TRUE(Answers(*poller, "P"));
  VnxTestClient first(rig.Port(), 0, "127.0.0.3");
  ASSERT_TRUE(Answers(first, "B1"));
  VnxTestClient second(rig.Port(), 0, "127.0.0.3");
  ASSERT_TRUE(Answers(second, "B2"));
  poller.reset();
  ASSERT_TRUE(WaitFor([&] { return rig.Service().ConnectionCount() == 3; }));
  poller.reset(new VnxTestClient(rig.Port(), 0, "127.0.0.2"));
  ASSERT_TRUE(Answers(*poller, "P"));
  // Idle means nothing left to send too: the "State" each admission sent the others has gone out.
  ASSERT_TRUE(WaitFor([&] { return rig.table.OutgoingBytes() == 0; }));

  VnxTestClient newcomer(rig.Port());
  EXPECT_TRUE(Answers(newcomer, "C"));
  EXPECT_TRUE(first.WaitForClose());
  EXPECT_TRUE(WaitFor([&] {
    return CountLogRecords(capture, "(idle, one of 2 connections from 127.0.0.3) closed to make room for 127.0.0.1:") ==
           1;
  }));
  EXPECT_TRUE(Answers(listener, "L"));
  EXPECT_TRUE(Answers(*poller, "P"));
  EXPECT_TRUE(Answers(second, "B2"));
}

}  // namespace

// Every slot taken by one host: a newcomer from another host is served, the first host's oldest idle connection
// making room (one with a frame under way stays); the host holding the most gets no more, and the two settle at
// even shares. 127.0.0.2 stands for the first host.
TEST(XmlTcpServiceLimits, OneHostHoldingEverySlotMakesRoomForAnother) {
  LogCapture& capture = SettledLogCapture();
  VnxServiceHarness rig;
  ASSERT_TRUE(rig.Start(4));
  std::vector<std::unique_ptr<VnxTestClient>> first;
  for (int i = 0; i < 4; ++i) {
    first.emplace_back(new VnxTestClient(rig.Port(), 0, "127.0.0.2"));
    ASSERT_TRUE(Answers(*first.back(), "F" + std::to_string(i)));
  }
  // The oldest has a frame under way: busy, it is not the one to go.
  const std::string slow = "<VNX source=\"F0\" dest=\"DEV\" pad=\"" + std::string(1000, ' ') + "\"><ReqState /></VNX>";
  ASSERT_TRUE(first[0]->SendRaw(VnxLengthBytes(static_cast<uint32_t>(slow.size())) + slow.substr(0, 100)));
  ASSERT_TRUE(WaitFor([&] { return rig.input.ChargedBytes() > 0; }));
  // Idle means nothing left to send too: the "State" each admission sent the others has gone out.
  ASSERT_TRUE(WaitFor([&] { return rig.table.OutgoingBytes() == 0; }));

  VnxTestClient other(rig.Port());
  EXPECT_TRUE(Answers(other, "OTHER"));
  EXPECT_TRUE(first[1]->WaitForClose());
  EXPECT_TRUE(WaitFor([&] {
    return CountLogRecords(capture, "Every connection taken: client 127.0.0.2:") == 1 &&
           CountLogRecords(capture, "(idle, one of 4 connections from 127.0.0.2) closed to make room for 127.0.0.1:") == 1;
  }));

  VnxTestClient again(rig.Port(), 0, "127.0.0.2");
  EXPECT_TRUE(again.WaitForClose());
  EXPECT_TRUE(WaitFor([&] {
    return CountLogRecords(capture, "connections already open, 3 of them from 127.0.0.2, and no other address") == 1;
  }));
  VnxTestClient second(rig.Port());
  EXPECT_TRUE(Answers(second, "SECOND"));
  EXPECT_TRUE(first[2]->WaitForClose());
  VnxTestClient third(rig.Port());
  EXPECT_TRUE(third.WaitForClose());
  // The frame under way is still read and answered.
  ASSERT_TRUE(first[0]->SendRaw(slow.substr(100)));
  EXPECT_NE(first[0]->WaitForMessage("dest=\"F0\"").find("<State"), std::string::npos);
  EXPECT_TRUE(Answers(*first[3], "F3"));
  EXPECT_TRUE(Answers(other, "OTHER"));
}

// A connection closed to make room for a newcomer is the closed client's line: it is written while the newcomer's
// host has spent its share of lines, and left out (counted for the closed client) once the closed client's host has
// spent its own. 127.0.0.2 holds every slot; 127.0.0.1 and then 127.0.0.3 come.
TEST(XmlTcpServiceLimits, AConnectionClosedToMakeRoomIsTheClosedClientsLine) {
  LogCapture& capture = SettledLogCapture();
  const ProductLogShares shares;
  // Once the program's own line is written, so is every line queued before it.
  int marks = 0;
  const auto settled = [&] {
    const std::string mark = "closed for a newcomer " + std::to_string(++marks);
    LogEvent("XmlTcpServiceLimitsTest.cpp", 1, "system", -1, "Own", LogTypeEvent, 0, "%s", mark.c_str());
    return WaitFor([&] { return CountLogRecords(capture, mark) == 1; });
  };
  VnxServiceHarness rig;
  ASSERT_TRUE(rig.Start(3));
  std::vector<std::unique_ptr<VnxTestClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.emplace_back(new VnxTestClient(rig.Port(), 0, "127.0.0.2"));
    ASSERT_TRUE(Answers(*clients.back(), "H" + std::to_string(i)));
  }
  struct Case {
    const char* newcomer;
    const char* spent;  // the host whose share is spent before the newcomer comes
    bool written;
  };
  const Case cases[] = {{"127.0.0.1", "127.0.0.1", true}, {"127.0.0.3", "127.0.0.2", false}};
  size_t closed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.newcomer);
    ASSERT_TRUE(WaitFor([&] { return rig.table.OutgoingBytes() == 0; }));
    SpendLogShare(c.spent);
    clients.emplace_back(new VnxTestClient(rig.Port(), 0, c.newcomer));
    EXPECT_TRUE(Answers(*clients.back(), c.newcomer));
    EXPECT_TRUE(clients[closed++]->WaitForClose());
    ASSERT_TRUE(settled());
    EXPECT_EQ(CountLogRecords(capture, std::string(") closed to make room for ") + c.newcomer + ":"),
              c.written ? 1u : 0u);
  }
}
