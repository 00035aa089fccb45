#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "FieldTestPeers.h"
#include "TempRoot.h"
#include "WaitFor.h"
#include "field/DiaserAChannel.h"
#include "field/DiaserFrame.h"
#include "foundation/IXML_Node.h"
#include "foundation/ManualTimeSource.h"
#include "messaging/SendVnxMessage.h"

namespace {

FieldChannelParams LoopbackParams() {
  FieldChannelParams params;
  params.bindAddress = "127.0.0.1";
  params.port = 0;
  params.deviceName = "00408C1234AB";
  return params;
}

// Starts the process's channel on a kernel-picked port and stops it at the end of the test.
class RunningDiaserA {
 public:
  RunningDiaserA() {
    StartDiaserAServerThread(LoopbackParams());
    channel_ = RunningDiaserAChannel();
    WaitFor([this] { return channel_->BoundPort() != 0; });
  }
  ~RunningDiaserA() { StopDiaserAServerThread(); }
  int Port() const { return channel_->BoundPort(); }
  DiaserAChannel& Channel() { return *channel_; }

 private:
  DiaserAChannel* channel_;
};

std::string Ask(LoopbackTcpClient& client, const std::string& body) {
  if (!client.Send(BuildDiaserFrame(body))) return "<send failed>";
  return client.ReadBody();
}

TEST(DiaserAChannel, StationRequestsOverTcp) {
  RunningDiaserA station;
  LoopbackTcpClient client;
  ASSERT_TRUE(client.Connect(station.Port()));
  EXPECT_EQ(Ask(client, "MC"), "MC0");
  EXPECT_EQ(Ask(client, "MP"), "MP010C**");
  EXPECT_EQ(Ask(client, "MDA"), "MDA0");
  EXPECT_EQ(Ask(client, "MDC"), "*?E");

  // A configuration routed through the router reaches the running station.
  SendVnxMessage(
      "<VNX><Config><Geometry CameraHeight=\"8\"/><Lanes>"
      "<Lane LaneId=\"1\" LaneType=\"LOOP\" LaneLengthM=\"20\"/>"
      "<Lane LaneId=\"2\" LaneType=\"QUEUE\" LaneLengthM=\"35\"/></Lanes></Config></VNX>");
  EXPECT_EQ(Ask(client, "MC"), "MC2A0114B0223");
  station.Channel().State().AddMeasuresText("4,10,20,30,7,3,1,5");
  EXPECT_EQ(Ask(client, "MDA"), "MDA1014A0AB14C1ED00");
  EXPECT_EQ(Ask(client, "MDB"), "MDB1023A03B03C05");
  EXPECT_EQ(Ask(client, "MP"), "MP010C**");
}

TEST(DiaserAChannel, OneAnswerPerFrameWhateverTheReads) {
  RunningDiaserA station;
  LoopbackTcpClient client;
  ASSERT_TRUE(client.Connect(station.Port()));
  // Byte by byte: one answer once the frame is whole.
  std::string frame = BuildDiaserFrame("MP");
  for (char byte : frame) ASSERT_TRUE(client.Send(std::string(1, byte)));
  EXPECT_EQ(client.ReadBody(), "MP010C**");
  // Two frames in one write: two answers, in order.
  ASSERT_TRUE(client.Send(BuildDiaserFrame("MC") + BuildDiaserFrame("MDA")));
  EXPECT_EQ(client.ReadBody(), "MC0");
  EXPECT_EQ(client.ReadBody(), "MDA0");
  // Noise before a frame costs one framing error, then the frame is answered.
  ASSERT_TRUE(client.Send("noise" + BuildDiaserFrame("MC")));
  EXPECT_EQ(client.ReadBody(), "*?B");
  EXPECT_EQ(client.ReadBody(), "MC0");
  // A frame longer than the buffer is dropped with one framing error; the next frame is answered.
  ASSERT_TRUE(client.Send("\x02" + std::string(20000, 'M')));
  EXPECT_EQ(client.ReadBody(), "*?B");
  ASSERT_TRUE(client.Send(std::string(1, '\x03') + "\x00" + BuildDiaserFrame("MP")));
  EXPECT_EQ(client.ReadBody(), "MP010C**");
}

TEST(DiaserAChannel, FrameWithZeroChecksumGoesOutWhole) {
  // A loop lane 1 of 141 m makes the configuration answer's BCC 0x00.
  const std::string body = "MC1A018D";
  ASSERT_EQ(BuildDiaserFrame(body).back(), '\0');
  RunningDiaserA station;
  SendVnxMessage("<VNX><Config><Lanes><Lane LaneId=\"1\" LaneType=\"LOOP\" LaneLengthM=\"141\"/></Lanes></Config></VNX>");
  LoopbackTcpClient client;
  ASSERT_TRUE(client.Connect(station.Port()));
  ASSERT_TRUE(client.Send(BuildDiaserFrame("MC")));
  EXPECT_EQ(client.ReadFrame(), BuildDiaserFrame(body));
  ASSERT_TRUE(client.Send(BuildDiaserFrame("MP")));
  EXPECT_EQ(client.ReadBody(), "MP010C**");
}

TEST(DiaserAChannel, SecondClientWaitsUntilTheFirstIsRemoved) {
  RunningDiaserA station;
  LoopbackTcpClient first;
  ASSERT_TRUE(first.Connect(station.Port()));
  EXPECT_EQ(Ask(first, "MC"), "MC0");
  LoopbackTcpClient second;
  EXPECT_FALSE(second.Connect(station.Port()));
  first.Close();
  // Once the first is removed the same port listens again.
  ASSERT_TRUE(WaitFor([&] { return second.Connect(station.Port()); }));
  EXPECT_EQ(Ask(second, "MP"), "MP010C**");
}

TEST(DiaserAChannel, IdleClientIsShutDownAndThePortFreed) {
  ManualTimeSource clock;
  ScopedClocks scoped(&clock);
  RunningDiaserA station;
  LoopbackTcpClient client;
  ASSERT_TRUE(client.Connect(station.Port()));
  EXPECT_EQ(Ask(client, "MC"), "MC0");
  clock.AdvanceMs(89000);
  EXPECT_EQ(Ask(client, "MP"), "MP010C**");  // a request restarts the 90 s
  clock.AdvanceMs(89000);
  EXPECT_EQ(Ask(client, "MC"), "MC0");
  clock.AdvanceMs(91000);
  EXPECT_TRUE(client.WaitClosed());
  LoopbackTcpClient next;
  ASSERT_TRUE(WaitFor([&] { return next.Connect(station.Port()); }));
  EXPECT_EQ(Ask(next, "MC"), "MC0");
}

class StateRecorder : public IVnxMessageConsumer {
 public:
  void OnVnxMessage(const char*, const char*, IXML_Node* element) override {
    std::lock_guard<std::mutex> lock(mutex);
    const char* value = element->GetAttributeStringRef("value");
    values.push_back(value != nullptr ? value : "");
  }
  std::mutex mutex;
  std::vector<std::string> values;
};

TEST(DiaserAChannel, NewConnectionRoutesTheCurrentState) {
  SendVnxMessage("<VNX source=\"X\"><State value=\"Running\"/></VNX>");
  StateRecorder recorder;
  ASSERT_TRUE(RegisterVnxMessageConsumer("State", &recorder));
  {
    RunningDiaserA station;
    LoopbackTcpClient client;
    ASSERT_TRUE(client.Connect(station.Port()));
    EXPECT_EQ(Ask(client, "MC"), "MC0");
  }
  UnregisterVnxMessageConsumer(&recorder);
  ASSERT_EQ(recorder.values.size(), 1u);
  EXPECT_EQ(recorder.values[0], "Running");
}

TEST(DiaserAChannel, StopReturnsWhileTheBindIsRetried) {
  // Another socket listens on the port: the channel keeps retrying the bind until it is stopped.
  FieldChannelParams params = LoopbackParams();
  int holder = LoopbackListener(&params.port, 1);
  ASSERT_GE(holder, 0);
  DiaserAChannel channel(params);
  channel.Start();
  EXPECT_EQ(channel.BoundPort(), 0);
  channel.Stop();
  EXPECT_EQ(channel.BoundPort(), 0);
  close(holder);
}

TEST(DiaserAChannel, DeadPeerStaysBoundedAndStopReturns) {
  const int before = OpenDescriptorCount();
  {
    RunningDiaserA station;
    LoopbackTcpClient deaf;
    ASSERT_TRUE(deaf.Connect(station.Port(), 1024));
    // The peer never reads: answers pile up until the queues drop the oldest.
    const std::string burst = [] {
      std::string requests;
      for (int i = 0; i < 2000; ++i) requests += BuildDiaserFrame("*Z");
      return requests;
    }();
    ASSERT_TRUE(WaitFor([&] {
      deaf.SendNoWait(burst);
      return station.Channel().Server().DroppedFrames() > 0;
    }));

    // Another station keeps answering meanwhile.
    DiaserAChannel other(LoopbackParams());
    other.Start();
    ASSERT_TRUE(WaitFor([&] { return other.BoundPort() != 0; }));
    LoopbackTcpClient client;
    ASSERT_TRUE(client.Connect(other.BoundPort()));
    EXPECT_EQ(Ask(client, "MP"), "MP010C**");
    other.Stop();
  }
  // Every thread joined and every socket closed.
  EXPECT_EQ(OpenDescriptorCount(), before);
}

}  // namespace
