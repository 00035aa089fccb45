#include "messaging/Comm.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "LogSettle.h"
#include "LogTestSupport.h"
#include "VnxTestSupport.h"
#include "WaitFor.h"
#include "foundation/LogEvent.h"
#include "messaging/DestinatorTable.h"
#include "messaging/VnxInputQueues.h"

namespace {

// A connection over a socket pair whose threads are not started, so nothing leaves its outgoing list.
class CommQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair_), 0);
    Comm::Params params;
    params.socket = pair_[0];
    params.id = 7;
    params.peerAddress = "127.0.0.1";
    params.destinators = &table_;
    params.input = &input_;
    comm_.reset(new Comm(params));
  }
  void TearDown() override {
    comm_.reset();
    close(pair_[1]);
  }
  std::shared_ptr<const std::string> Text(const std::string& text) { return std::make_shared<const std::string>(text); }

  int pair_[2] = {-1, -1};
  DestinatorTable table_;
  VnxInputQueues input_;
  std::unique_ptr<Comm> comm_;
};

TEST_F(CommQueueTest, OneWholeLiveImageAndOneWholeLiveOsdWaitAtATime) {
  struct Case {
    VnxLiveKind kind;
    bool part;
    Comm::QueueResult expected;
  };
  const Case cases[] = {
      {VnxLiveKind::kLiveImage, false, Comm::QueueResult::kQueued},
      {VnxLiveKind::kLiveImage, false, Comm::QueueResult::kSkipped},
      {VnxLiveKind::kLiveImage, true, Comm::QueueResult::kSkipped},  // while a whole one waits, nothing more
      {VnxLiveKind::kLiveOsd, true, Comm::QueueResult::kQueued},     // parts never set the pending flag
      {VnxLiveKind::kLiveOsd, true, Comm::QueueResult::kQueued},
      {VnxLiveKind::kLiveOsd, false, Comm::QueueResult::kQueued},
      {VnxLiveKind::kLiveOsd, false, Comm::QueueResult::kSkipped},
      {VnxLiveKind::kOther, false, Comm::QueueResult::kQueued},
      {VnxLiveKind::kOther, false, Comm::QueueResult::kQueued},
  };
  int index = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(comm_->Queue(Text("<VNX />"), c.kind, c.part), c.expected) << "case " << index;
    ++index;
  }
}

// A full list stops the sending only: the client sees the end of what it is sent, while the connection stays open
// for what the client sent before.
TEST_F(CommQueueTest, AFullListStopsTheSendingOnlyWithOneRecord) {
  // Settled: a record an earlier test logged late would count as this one's.
  LogCapture& capture = SettledLogCapture();
  std::shared_ptr<const std::string> text = Text("<VNX><State /></VNX>");
  for (size_t i = 0; i < Comm::kMaxQueuedTexts; ++i) {
    ASSERT_EQ(comm_->Queue(text, VnxLiveKind::kOther, false), Comm::QueueResult::kQueued);
  }
  EXPECT_EQ(comm_->Queue(text, VnxLiveKind::kOther, false), Comm::QueueResult::kOverflow);
  EXPECT_TRUE(comm_->IsAlive());
  EXPECT_FALSE(comm_->Reachable());
  EXPECT_EQ(comm_->HeldBytes(), 0u);
  EXPECT_EQ(table_.OutgoingBytes(), 0u);
  EXPECT_EQ(comm_->Queue(text, VnxLiveKind::kOther, false), Comm::QueueResult::kDead);
  // The peer sees the sending end, and may still send.
  char byte;
  EXPECT_EQ(recv(pair_[1], &byte, 1, 0), 0);
  EXPECT_EQ(send(pair_[1], "x", 1, MSG_NOSIGNAL), 1);
  std::vector<LogRecord> records = capture.WaitFor(1, "VexoXML");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].freeText, "Output overflow for 127.0.0.1:0: sending stopped");
}

// The next command of a client waits while its list holds half its bound, in texts or in bytes; one that can no
// longer send waits for nothing.
TEST_F(CommQueueTest, AnswersHaveRoomBelowHalfTheList) {
  std::shared_ptr<const std::string> small = Text("<VNX><State /></VNX>");
  for (size_t i = 0; i + 1 < Comm::kAnswerRoomTexts; ++i) comm_->Queue(small, VnxLiveKind::kOther, false);
  EXPECT_TRUE(comm_->HasRoomForAnswers());
  comm_->Queue(small, VnxLiveKind::kOther, false);
  EXPECT_FALSE(comm_->HasRoomForAnswers());
  comm_->StopSending("stopped by the test");
  EXPECT_TRUE(comm_->HasRoomForAnswers());

  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  Comm::Params params;
  params.socket = pair[0];
  params.id = 8;
  Comm bytes(params);
  bytes.Queue(Text(std::string(Comm::kAnswerRoomBytes - 1, 'x')), VnxLiveKind::kOther, false);
  EXPECT_TRUE(bytes.HasRoomForAnswers());
  bytes.Queue(small, VnxLiveKind::kOther, false);
  EXPECT_FALSE(bytes.HasRoomForAnswers());
  bytes.Close();
  EXPECT_TRUE(bytes.HasRoomForAnswers());
  close(pair[1]);
}

TEST_F(CommQueueTest, TheByteBoundCountsToo) {
  std::shared_ptr<const std::string> big = Text(std::string(Comm::kMaxQueuedBytes / 2, 'x'));
  EXPECT_EQ(comm_->Queue(big, VnxLiveKind::kOther, false), Comm::QueueResult::kQueued);
  EXPECT_EQ(comm_->Queue(big, VnxLiveKind::kOther, false), Comm::QueueResult::kQueued);
  EXPECT_EQ(comm_->Queue(Text("<VNX />"), VnxLiveKind::kOther, false), Comm::QueueResult::kOverflow);
}

}  // namespace
