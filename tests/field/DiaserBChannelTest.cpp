/*
 * Tests how a text of output characters becomes a Diaser frame, and how that frame is sent over
 * UDP, acknowledged, repeated and given up. The DiaserBState tests call the state directly,
 * without a socket. The DiaserBLink fixture runs the process's channel against a loopback UdpPeer
 * under a manual clock, so the 31 ms, 5 s and 15 s waits pass only when a test advances it. The
 * channel acts on its own thread, so its effects are awaited with WaitFor.
 */
#include <gtest/gtest.h>

#include <string>

#include "FieldTestPeers.h"
#include "TempRoot.h"
#include "WaitFor.h"
#include "field/DiaserBChannel.h"
#include "field/DiaserFrame.h"
#include "foundation/ManualTimeSource.h"

namespace {

// The first digit is the status in hexadecimal, held to at most F. The other eight are a 32-bit
// number in which character n of the text, from 0, sets bit n: "0111" sets bits 1, 2 and 3, hence
// E.
TEST(DiaserBState, OutputFields) {
  struct Case {
    const char* text;
    int status;
    const char* outputs;
  } cases[] = {
      {"1000", 0, "000000001"},
      {"0000100000000000", 0, "000000010"},
      {"0111", 0, "00000000E"},
      {"000000000000000000000000000000011", 0, "080000000"},  // 33 characters: the last is not an output
      {"111111111111111111111111111111111", 0, "0FFFFFFFF"},
      {"1000", 3, "300000000"},
      {"1000", 12, "C00000000"},
      {"1000", 99, "F00000000"},  // out of range: clamped
      {"", 0, "000000000"},
      {nullptr, 0, "000000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(DiaserBState::OutputsText(c.text, c.status), c.outputs) << c.text;
  std::string frame = DiaserBState::OutputFrame("000000001");
  // STX, 13 body characters, ETX and the checksum byte make 16.
  ASSERT_EQ(frame.size(), 16u);
  std::string body;
  ASSERT_TRUE(ExtractDiaserBody(frame, &body));
  EXPECT_EQ(body, "Cj09000000001");
}

TEST(DiaserBState, AcknowledgementNeedsThreeBytes) {
  DiaserBState state;
  state.UpdateOutputsText("1", 0);
  EXPECT_EQ(state.FramesQueued(), 0);  // no link yet: dropped
  state.ResetLink(true);
  state.UpdateOutputsText("1", 0);
  EXPECT_EQ(state.FramesQueued(), 1);
  // The literals are split because C is a hexadecimal digit: unsplit, \x02C would be read as the
  // single character 0x2C.
  for (const char* block : {"", "\x02", "\x02" "C", "\x02" "C?", "\x02" "c!"}) {
    state.OnReceived(block);
    EXPECT_TRUE(state.Awaiting()) << block;
  }
  state.OnReceived(std::string("\x02" "C!"));
  EXPECT_FALSE(state.Awaiting());
}

class DiaserBLink : public ::testing::Test {
 protected:
  DiaserBLink() : scoped_(&clock_) {}
  void StartChannel() {
    FieldChannelParams params;
    params.peerAddress = "127.0.0.1";
    params.port = peer_.Port();
    params.deviceName = "00408C1234AB";
    StartDiaserBServerThread(params);
    channel_ = RunningDiaserBChannel();
  }
  // Stops the channel while clock_ and peer_ still exist, as they are destroyed only after
  // TearDown.
  void TearDown() override { StopDiaserBServerThread(); }
  // Sends text once the link is up; true when a frame was queued.
  bool UpdateWhenLinked(const char* text) {
    // FramesQueued is a running total that an acknowledgement does not lower, so a rise above this
    // value means a new frame.
    int before = channel_->State().FramesQueued();
    return WaitFor([&] {
      channel_->State().UpdateOutputsText(text, 0);
      return channel_->State().FramesQueued() > before;
    });
  }
  // Declared before scoped_, which holds its address, so that it is built first and destroyed
  // last.
  ManualTimeSource clock_;
  ScopedClocks scoped_;
  UdpPeer peer_;
  DiaserBChannel* channel_ = nullptr;
};

TEST_F(DiaserBLink, SameOutputsAreResentOnlyAfterFiveSeconds) {
  StartChannel();
  ASSERT_TRUE(UpdateWhenLinked("1000"));
  // The acknowledgement must be in before the clock jumps, or the frame would be repeated and the
  // link given up.
  ASSERT_TRUE(WaitFor([&] { return peer_.Count() == 1 && !channel_->State().Awaiting(); }));
  EXPECT_EQ(peer_.Frame(0), DiaserBState::OutputFrame("000000001"));
  channel_->State().UpdateOutputsText("1000", 0);
  clock_.AdvanceMs(4999);
  // An update held back at 4999 ms does not restart the wait: at 5001 ms the same text is queued
  // again.
  channel_->State().UpdateOutputsText("1000", 0);
  EXPECT_EQ(channel_->State().FramesQueued(), 1);
  clock_.AdvanceMs(2);
  channel_->State().UpdateOutputsText("1000", 0);
  EXPECT_EQ(channel_->State().FramesQueued(), 2);
  ASSERT_TRUE(WaitFor([&] { return peer_.Count() == 2; }));
  EXPECT_EQ(peer_.Frame(1), peer_.Frame(0));
}

TEST_F(DiaserBLink, AcknowledgedFrameIsNotRepeatedAndTheNextGoesAtOnce) {
  StartChannel();
  ASSERT_TRUE(UpdateWhenLinked("1"));
  ASSERT_TRUE(WaitFor([&] { return peer_.Count() == 1 && !channel_->State().Awaiting(); }));
  // Two steps that, without an acknowledgement, would bring first the repeat and then the
  // reconnect.
  clock_.AdvanceMs(31);
  clock_.AdvanceMs(31);
  channel_->State().UpdateOutputsText("01", 0);
  ASSERT_TRUE(WaitFor([&] { return peer_.Count() == 2; }));
  EXPECT_EQ(peer_.Frame(1), DiaserBState::OutputFrame("000000002"));
  EXPECT_EQ(channel_->ConnectAttempts(), 1);
}

TEST_F(DiaserBLink, UnacknowledgedFrameIsRepeatedOnceThenTheLinkReconnects) {
  peer_.SetAcknowledge(false);
  StartChannel();
  ASSERT_TRUE(UpdateWhenLinked("1"));
  ASSERT_TRUE(WaitFor([&] { return peer_.Count() == 1; }));
  const int firstPort = peer_.SourcePort(0);
  clock_.AdvanceMs(31);
  ASSERT_TRUE(WaitFor([&] { return peer_.Count() == 2; }));
  EXPECT_EQ(peer_.Frame(1), peer_.Frame(0));
  clock_.AdvanceMs(31);
  ASSERT_TRUE(WaitFor([&] { return !channel_->State().Connected(); }));
  // While the link waits its 15 s, updates are dropped.
  int queued = channel_->State().FramesQueued();
  channel_->State().UpdateOutputsText("11", 0);
  EXPECT_EQ(channel_->State().FramesQueued(), queued);
  clock_.AdvanceMs(14000);
  EXPECT_EQ(channel_->ConnectAttempts(), 1);
  // Small steps until the second attempt, so the test does not depend on when the channel's thread
  // began its wait.
  ASSERT_TRUE(WaitFor([&] {
    clock_.AdvanceMs(100);
    return channel_->ConnectAttempts() == 2;
  }));
  peer_.SetAcknowledge(true);
  ASSERT_TRUE(UpdateWhenLinked("1"));  // the last text was forgotten: the same outputs go at once
  ASSERT_TRUE(WaitFor([&] { return peer_.Count() == 3; }));
  EXPECT_EQ(peer_.Frame(2), peer_.Frame(0));
  // A different source port shows that the reconnect opened a new socket.
  EXPECT_NE(peer_.SourcePort(2), firstPort);
}

TEST(DiaserBChannel, StopClosesEverything) {
  // Counted before the peer opens its socket, so the numbers match only when peer and channel have
  // both closed theirs.
  const int before = OpenDescriptorCount();
  {
    UdpPeer peer;
    FieldChannelParams params;
    params.peerAddress = "127.0.0.1";
    params.port = peer.Port();
    DiaserBChannel channel(params);
    channel.Start();
    ASSERT_TRUE(WaitFor([&] { return channel.LocalPort() != 0; }));
    channel.Stop();
    EXPECT_EQ(channel.LocalPort(), 0);
  }
  EXPECT_EQ(OpenDescriptorCount(), before);
}

}  // namespace
