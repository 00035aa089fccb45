#include "messaging/XmlTcpService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "LogSettle.h"
#include "LogTestSupport.h"
#include "VnxTestSupport.h"
#include "TempRoot.h"
#include "WaitFor.h"
#include "foundation/ManualTimeSource.h"
#include "foundation/LogEvent.h"
#include "messaging/SendVnxMessage.h"

namespace {

const char kReqState[] = "<VNX source=\"me\" dest=\"DEV\"><ReqState /></VNX>";

std::string Frame(const std::string& text) { return EncodeVnxFrame(text); }

// Bounds a wait that only a hang exceeds, however loaded the machine.
constexpr int kHangMs = 300000;
bool WaitUnlessHung(const std::function<bool()>& condition) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class XmlTcpServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(harness_.Start()); }
  VnxServiceHarness harness_;
};

TEST_F(XmlTcpServiceTest, AnIdleClientGetsExactKeepAliveBytes) {
  VnxTestClient client(harness_.Port());
  ASSERT_TRUE(client.Connected());
  std::string text;
  ASSERT_TRUE(client.ReadFrame(&text));
  EXPECT_EQ(text, "<VNX />");
  // The whole frame on the wire: 07 00 00 00 then the seven characters.
  EXPECT_EQ(std::string(kVnxKeepAliveFrame, sizeof kVnxKeepAliveFrame), Frame(text));
  ASSERT_TRUE(client.ReadFrame(&text));
  EXPECT_EQ(text, "<VNX />");
}

// Each malformed frame is read whole and dropped; the request after it is answered on the same connection.
TEST_F(XmlTcpServiceTest, MalformedFramesAreSkippedAndTheStreamStaysInStep) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"empty frame", VnxLengthBytes(0)},
      {"four bytes", VnxLengthBytes(4) + "<VNX"},
      {"lower-case header", Frame("<vnx source=\"me\" dest=\"DEV\"><ReqInfo /></vnx>")},
      {"NUL inside", Frame(std::string("<VNX source=\"me\" dest=\"DEV\"><ReqInfo />\0</VNX>", 41))},
      {"no header at all", Frame("hello world")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VnxTestClient client(harness_.Port());
    ASSERT_TRUE(client.SendRaw(c.bytes + Frame(kReqState)));
    std::string reply;
    ASSERT_TRUE(client.ReadMessage(&reply));
    EXPECT_NE(reply.find("<State"), std::string::npos) << reply;
    EXPECT_NE(reply.find("dest=\"me\""), std::string::npos) << reply;
  }
  EXPECT_EQ(harness_.AnalysisQueue().Size(), 0u);
}

TEST_F(XmlTcpServiceTest, FramesSplitOrJoinedAreReadAlike) {
  VnxTestClient bytewise(harness_.Port());
  const std::string frame = Frame(kReqState);
  for (char byte : frame) ASSERT_TRUE(bytewise.SendRaw(std::string(1, byte)));
  std::string reply;
  ASSERT_TRUE(bytewise.ReadMessage(&reply));
  EXPECT_NE(reply.find("<State"), std::string::npos);

  VnxTestClient joined(harness_.Port());
  ASSERT_TRUE(joined.SendRaw(frame + Frame("<VNX source=\"me\" dest=\"DEV\"><ReqAnaEnum /></VNX>")));
  ASSERT_TRUE(joined.ReadMessage(&reply));
  EXPECT_NE(reply.find("<State"), std::string::npos) << reply;
  ASSERT_TRUE(joined.ReadMessage(&reply));
  EXPECT_NE(reply.find("<AnaEnum"), std::string::npos) << reply;
}

TEST_F(XmlTcpServiceTest, AHugeLengthClosesOnlyThatConnection) {
  for (uint32_t length : {0x40000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(length);
    LogCapture& capture = SettledLogCapture();
    VnxTestClient bystander(harness_.Port());
    VnxTestClient offender(harness_.Port());
    ASSERT_TRUE(offender.SendRaw(VnxLengthBytes(length) + "<VNX"));
    EXPECT_TRUE(offender.WaitForClose());
    EXPECT_TRUE(WaitFor([&] { return CountLogRecords(capture, "refused") == 1; }));
    ASSERT_TRUE(bystander.Send(kReqState));
    std::string reply;
    ASSERT_TRUE(bystander.ReadMessage(&reply));
    EXPECT_NE(reply.find("<State"), std::string::npos);
  }
}

TEST_F(XmlTcpServiceTest, ANewConnectionIsAnnouncedToNamedClientsOnly) {
  SetCurrentStateText("Running");
  std::unique_ptr<VnxTestClient> named = harness_.Named("A");
  VnxTestClient newcomer(harness_.Port());
  // The named client hears of the newcomer.
  std::string announced = named->WaitForMessage("<State");
  EXPECT_NE(announced.find("value=\"Running\""), std::string::npos) << announced;
  EXPECT_EQ(announced.find("dest="), std::string::npos) << announced;

  // A broadcast reaches the named client; the unnamed newcomer gets nothing but keep-alives until it names itself,
  // so the first message it reads is the answer to its own request.
  SendVnxMessage("<VNX source=\"DEV\"><Ping /></VNX>");
  EXPECT_NE(named->WaitForMessage("<Ping").size(), 0u);
  ASSERT_TRUE(newcomer.Send("<VNX source=\"B\" dest=\"DEV\"><ReqState /></VNX>"));
  std::string first;
  ASSERT_TRUE(newcomer.ReadMessage(&first));
  EXPECT_NE(first.find("<State"), std::string::npos) << first;
  EXPECT_NE(first.find("dest=\"B\""), std::string::npos) << first;
}

// A "dest" reaches the destinator named by its whole text and those named by each of its comma-separated entries,
// blanks around names and entries left out on both sides: names with blanks or commas are found whole, a name
// reaches neither a longer nor a shorter one that begins it, and a connection gets one copy however many of its
// names are addressed. A source binds the destinator of that name, never one whose name begins it.
TEST_F(XmlTcpServiceTest, DestReachesExactlyTheNamesItHoldsOnceAConnection) {
  std::unique_ptr<VnxTestClient> cam1 = harness_.Named("CAM1");
  std::unique_ptr<VnxTestClient> cam10 = harness_.Named("CAM10");
  std::unique_ptr<VnxTestClient> blank = harness_.Named("B ");
  std::unique_ptr<VnxTestClient> comma = harness_.Named("X,Y");
  // A second name on the "X,Y" connection.
  ASSERT_TRUE(comma->Send("<VNX source=\"ALIAS\"><Hello /></VNX>"));
  ASSERT_TRUE(WaitFor([&] { return harness_.HasDestinator("ALIAS"); }));

  struct Case {
    const char* dest;
    int toCam1;
    int toCam10;
    int toBlank;
    int toComma;
  };
  const std::vector<Case> cases = {
      {"CAM1", 1, 0, 0, 0},      {"CAM10", 0, 1, 0, 0},    {"CAM100", 0, 0, 0, 0},     {"CAM", 0, 0, 0, 0},
      {"cam1", 0, 0, 0, 0},      {" CAM1  ", 1, 0, 0, 0},  {"B ", 0, 0, 1, 0},         {"B", 0, 0, 1, 0},
      {"B , CAM10", 0, 1, 1, 0}, {"X,Y", 0, 0, 0, 1},      {"X", 0, 0, 0, 0},          {"X,Y,ALIAS", 0, 0, 0, 1},
      {"CAM1,B ", 1, 0, 1, 0},   {"ALIAS,CAM1", 1, 0, 0, 1}, {",,CAM10,,", 0, 1, 0, 0}, {"CAM1,CAM10", 1, 1, 0, 0},
  };
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("dest \"") + c.dest + "\"");
    const std::string marker = "M" + std::to_string(++serial);
    SendVnxMessage(("<VNX source=\"DEV\" dest=\"" + std::string(c.dest) + "\"><" + marker + " /></VNX>").c_str());
    // A broadcast after it: everything routed before has arrived once this has.
    SendVnxMessage("<VNX source=\"DEV\"><Fence /></VNX>");
    const std::pair<VnxTestClient*, int> expected[] = {
        {cam1.get(), c.toCam1}, {cam10.get(), c.toCam10}, {blank.get(), c.toBlank}, {comma.get(), c.toComma}};
    for (const auto& pair : expected) {
      int seen = 0;
      std::string text;
      while (pair.first->ReadMessage(&text) && text.find("<Fence") == std::string::npos) {
        if (text.find("<" + marker + " ") != std::string::npos) ++seen;
      }
      EXPECT_EQ(seen, pair.second);
    }
  }

  // CAM100 connecting later is a destinator of its own: CAM1 and CAM10 keep theirs and their answers. A source
  // with blanks around a name binds that name.
  VnxTestClient later(harness_.Port());
  ASSERT_TRUE(later.Send("<VNX source=\"CAM100\" dest=\"DEV\"><ReqState /></VNX>"));
  EXPECT_NE(later.WaitForMessage("<State value="), "");
  EXPECT_TRUE(harness_.HasDestinator("CAM100"));
  ASSERT_TRUE(blank->Send("<VNX source=\" B\" dest=\"DEV\"><ReqState /></VNX>"));
  EXPECT_NE(blank->WaitForMessage("<State value="), "");
  EXPECT_FALSE(harness_.HasDestinator(" B"));
  for (const char* name : {"CAM1", "CAM10"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(harness_.HasDestinator(name));
    SendVnxMessage(("<VNX source=\"DEV\" dest=\"" + std::string(name) + "\"><Mine /></VNX>").c_str());
    SendVnxMessage("<VNX source=\"DEV\"><Fence /></VNX>");
    VnxTestClient* own = std::string(name) == "CAM1" ? cam1.get() : cam10.get();
    for (VnxTestClient* client : {cam1.get(), cam10.get(), &later}) {
      int seen = 0;
      std::string text;
      while (client->ReadMessage(&text) && text.find("<Fence") == std::string::npos) {
        if (text.find("<Mine ") != std::string::npos) ++seen;
      }
      EXPECT_EQ(seen, client == own ? 1 : 0);
    }
  }
}

TEST_F(XmlTcpServiceTest, OutputsWithoutDestGoOnlyToHighBandwidthClients) {
  std::unique_ptr<VnxTestClient> high = harness_.Named("HIGH", "<ReqAnaEnum />");
  std::unique_ptr<VnxTestClient> low = harness_.Named("LOW", "<ReqAnaEnum HighBandwidth=\"No\" />");
  std::unique_ptr<VnxTestClient> silent = harness_.Named("SILENT");
  SendVnxMessage("<VNX source=\"DEV\"><Outputs n=\"1\" /></VNX>");
  SendVnxMessage("<VNX source=\"DEV\" dest=\"LOW\"><Outputs n=\"2\" /></VNX>");
  SendVnxMessage("<VNX source=\"DEV\"><Fence /></VNX>");
  auto outputsSeen = [](VnxTestClient* client) {
    std::string seen;
    std::string text;
    while (client->ReadMessage(&text) && text.find("<Fence") == std::string::npos) {
      if (text.find("<Outputs") != std::string::npos) seen += text.find("n=\"1\"") != std::string::npos ? "1" : "2";
    }
    return seen;
  };
  EXPECT_EQ(outputsSeen(high.get()), "1");
  EXPECT_EQ(outputsSeen(low.get()), "2");
  EXPECT_EQ(outputsSeen(silent.get()), "");
}

TEST_F(XmlTcpServiceTest, ClientsGetConfigWithGlobalAndIncidentsWithoutImage) {
  std::unique_ptr<VnxTestClient> client = harness_.Named("C");
  SendVnxMessage("<VNX source=\"DEV\"><Config><Lanes /></Config></VNX>");
  std::string config = client->WaitForMessage("<Config");
  EXPECT_NE(config.find("<Global CameraName=\"\" MaskName=\"\""), std::string::npos) << config;
  SendVnxMessage("<VNX source=\"DEV\"><Incident Event=\"begin\" Base64JPEGImage=\"AAAA\" /></VNX>");
  std::string incident = client->WaitForMessage("<Incident");
  EXPECT_NE(incident.find("Event=\"begin\""), std::string::npos);
  EXPECT_EQ(incident.find("Base64JPEGImage"), std::string::npos) << incident;
  SendVnxMessage("<VNX source=\"DEV\" dest=\"C\"><State value=\"Stopped\" /></VNX>");
  EXPECT_EQ(CurrentStateText(), "Stopped");
}

TEST_F(XmlTcpServiceTest, FiftyClientsEachGetTheirOwnSingleAnswer) {
  const int kClients = 50;
  // P1 and P10 to P19 among them: a name that begins another is a name of its own.
  auto name = [](int i) { return "P" + std::to_string(i); };
  std::vector<std::unique_ptr<VnxTestClient>> clients;
  for (int i = 0; i < kClients; ++i) clients.emplace_back(new VnxTestClient(harness_.Port()));
  std::vector<std::thread> senders;
  for (int i = 0; i < kClients; ++i) {
    senders.emplace_back([&, i] {
      clients[i]->Send("<VNX source=\"" + name(i) + "\" dest=\"DEV\"><ReqState /></VNX>");
    });
  }
  for (std::thread& sender : senders) sender.join();
  // Replies carry a dest; the announcements of new connections do not.
  auto isReply = [](const std::string& text) {
    return text.find("<State") != std::string::npos && text.find("dest=") != std::string::npos;
  };
  for (int i = 0; i < kClients; ++i) {
    SCOPED_TRACE(i);
    std::string text;
    while (clients[i]->ReadMessage(&text) && !isReply(text)) {
    }
    EXPECT_NE(text.find("dest=\"" + name(i) + "\""), std::string::npos) << text;
  }
  // No second reply anywhere: everything routed before this broadcast arrives before it.
  SendVnxMessage("<VNX source=\"DEV\"><Fence /></VNX>");
  for (int i = 0; i < kClients; ++i) {
    std::string text;
    int extra = 0;
    while (clients[i]->ReadMessage(&text) && text.find("<Fence") == std::string::npos) extra += isReply(text);
    EXPECT_EQ(extra, 0) << i;
  }
}

// A client that never reads loses the sending, with one record, once its list is full or, on a machine too slow to
// fill it first, at the send time-out; the reader beside it gets every message, and the other one then sees the end.
// Judged on what happened: the waits only bound a hang.
TEST_F(XmlTcpServiceTest, AClientThatNeverReadsIsClosedWithoutStallingOthers) {
  LogCapture& capture = SettledLogCapture();
  // A small fixed receive window makes the stalled client's backlog build up on the device side.
  std::unique_ptr<VnxTestClient> stalled = harness_.Named("STALLED", "<Hello />", 4096);
  std::unique_ptr<VnxTestClient> reader = harness_.Named("READER");

  const int kMessages = 100000;
  std::atomic<int> received{0};
  std::thread readerThread([&] {
    std::string text;
    while (received.load() < kMessages && reader->ReadMessage(&text, kHangMs)) {
      if (text.find("<Count") != std::string::npos) ++received;
    }
  });
  const std::string message = "<VNX source=\"DEV\"><Count payload=\"" + std::string(200, 'x') + "\" /></VNX>";
  for (int i = 0; i < kMessages; ++i) {
    // Paced on the reader only, so that its own bounded list never fills; the stalled one is not waited for.
    if (i % 1000 == 0 && !WaitUnlessHung([&] { return received.load() >= i - 2000; })) {
      ADD_FAILURE() << "reader stuck at " << received.load() << " of " << i;
      break;
    }
    SendVnxMessage(message.c_str());
  }
  readerThread.join();
  EXPECT_EQ(received.load(), kMessages);
  const auto stops = [&] {
    return CountLogRecords(capture, "Output overflow for STALLED: sending stopped") +
           CountLogRecords(capture, "Sending to STALLED stopped: it took no byte");
  };
  EXPECT_TRUE(WaitUnlessHung([&] { return stops() >= 1; }));
  EXPECT_TRUE(stalled->WaitForClose(kHangMs / 1000));
  EXPECT_EQ(stops(), 1u);
  EXPECT_EQ(CountLogRecords(capture, "READER"), 0u);
  harness_.Service().Stop();
  EXPECT_FALSE(harness_.Service().IsRunning());
}

// Frames a client sent before its list overflowed are still read and queued, in order: its receive thread waits for
// room in the input (two texts at most here) with the rest still in the socket when the sending stops.
TEST(XmlTcpServiceSending, WhatAClientSentBeforeItsListOverflowedIsStillRead) {
  LogCapture& capture = SettledLogCapture();
  VnxServiceHarness rig(HeldInputLimits());
  ASSERT_TRUE(rig.Start());
  VnxTestClient full(rig.Port(), 4096);
  constexpr int kMarks = 6;
  ASSERT_TRUE(full.SendRaw(MarkFrames("FULL", kMarks)));
  ASSERT_TRUE(WaitFor([&] { return rig.input.Size(VnxInput::kEthernet) == 2 && rig.HasDestinator("FULL"); }));

  const std::string message = "<VNX source=\"DEV\"><Count payload=\"" + std::string(200, 'x') + "\" /></VNX>";
  const auto stops = [&] {
    return CountLogRecords(capture, "Output overflow for FULL: sending stopped") +
           CountLogRecords(capture, "Sending to FULL stopped: it took no byte");
  };
  for (int i = 0; i < 100000 && (i % 500 != 0 || stops() == 0); ++i) SendVnxMessage(message.c_str());
  ASSERT_TRUE(WaitUnlessHung([&] { return stops() >= 1; }));

  const std::vector<std::string> marks = TakeTexts(rig.input, kMarks);
  ASSERT_EQ(marks.size(), static_cast<size_t>(kMarks));
  for (int i = 0; i < kMarks; ++i) EXPECT_NE(marks[i].find("n=\"" + std::to_string(i) + "\""), std::string::npos) << i;
  // Its end comes once the kernel has handed it what was queued before the stop, through its small window: judged
  // only as a hang, as a loaded machine stretches that hand-over.
  EXPECT_TRUE(full.WaitForClose(kHangMs / 1000));
  EXPECT_EQ(stops(), 1u);
}

// The whole road: a client's directed message is answered command by command, device commands included, and
// what no command consumed reaches the analysis queue.
TEST_F(XmlTcpServiceTest, DirectedCommandsAreAnsweredInOrder) {
  std::unique_ptr<VnxTestClient> client = harness_.Named("me");
  ASSERT_TRUE(client->Send(
      "<VNX source=\"me\" dest=\"DEV\"><ReqTime /><Commands><C CommandType=\"Reboot\" /></Commands><ReqCommProtocols "
      "/></VNX>"));
  EXPECT_NE(client->WaitForMessage("<Time value=").find("dest=\"me\""), std::string::npos);
  EXPECT_NE(client->WaitForMessage("<Reboot hardware=\"Unavailable\""), "");
  EXPECT_NE(client->WaitForMessage("<CommProtocols"), "");
  ASSERT_TRUE(WaitFor([&] { return harness_.AnalysisQueue().Size() == 1; }));
}

TEST_F(XmlTcpServiceTest, AtMostTheConfiguredNumberOfConnections) {
  VnxServiceHarness small;
  ASSERT_TRUE(small.Start(2));
  // Named clients keep their slots (an unnamed one would give way to the newcomer).
  std::unique_ptr<VnxTestClient> first = small.Named("A");
  std::unique_ptr<VnxTestClient> second = small.Named("B");
  ASSERT_TRUE(WaitFor([&] { return small.Service().ConnectionCount() == 2; }));
  VnxTestClient third(small.Port());
  EXPECT_TRUE(third.WaitForClose());
  std::string text;
  EXPECT_TRUE(first->ReadFrame(&text));  // keep-alives go on
}

TEST(XmlTcpServiceControl, DisabledServiceListensNowhere) {
  VnxServiceHarness harness;
  harness.configuration.enabled = false;
  harness.Start();
  EXPECT_FALSE(harness.Service().IsRunning());
  EXPECT_EQ(harness.Service().ListeningPort(), 0);
}

TEST(XmlTcpServiceControl, StopReturnsWhileBindKeepsFailing) {
  // Hold a port so that the service's bind fails for as long as the test wants.
  int holder = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  ASSERT_EQ(bind(holder, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  socklen_t length = sizeof address;
  getsockname(holder, reinterpret_cast<struct sockaddr*>(&address), &length);

  LogCapture& capture = SettledLogCapture();
  FakeVnxDevice device;
  FakeVnxConfiguration configuration;
  configuration.port = ntohs(address.sin_port);
  DestinatorTable table;
  VnxInputQueues input;
  XmlTcpService service(ServiceParamsOver(&device, &configuration, &table, &input));
  ASSERT_EQ(service.Start(), 0);
  ASSERT_TRUE(WaitFor([&] { return CountLogRecords(capture, "bind returns") > 0; }));
  service.Stop();
  EXPECT_FALSE(service.IsRunning());
  EXPECT_EQ(service.ListeningPort(), 0);
  SetVnxNetworkOutput(nullptr);
  close(holder);
}

TEST(XmlTcpServiceControl, RateWatchLogsOncePerWindowAndProcessesEverything) {
  ManualTimeSource clock;
  ScopedClock scope(&clock);
  LogCapture& capture = SettledLogCapture();
  VnxServiceHarness harness;
  harness.configuration.ratePeriodMin = 1;
  harness.configuration.rateMaxMsg = 10;
  ASSERT_TRUE(harness.Start());
  VnxTestClient client(harness.Port());
  for (int i = 0; i < 10; ++i) client.Send("<VNX source=\"FAST\" dest=\"DEV\"><Msg /></VNX>");
  ASSERT_TRUE(WaitFor([&] { return harness.AnalysisQueue().Size() == 10; }));
  clock.AdvanceMs(60 * 1000);
  client.Send("<VNX source=\"FAST\" dest=\"DEV\"><Msg /></VNX>");
  ASSERT_TRUE(WaitFor([&] { return CountLogRecords(capture, "Message overload for FAST") == 1; }));
  // The next window holds one message only: no second record, and every message reached the analysis queue.
  clock.AdvanceMs(60 * 1000);
  client.Send("<VNX source=\"FAST\" dest=\"DEV\"><Msg /></VNX>");
  ASSERT_TRUE(WaitFor([&] { return harness.AnalysisQueue().Size() == 12; }));
  SettledLogCapture();
  EXPECT_EQ(CountLogRecords(capture, "Message overload"), 0u);
}

}  // namespace
