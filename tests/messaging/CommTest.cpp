#include "messaging/Comm.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "LogSettle.h"
#include "LogTestSupport.h"
#include "TempRoot.h"
#include "VnxTestSupport.h"
#include "WaitFor.h"
#include "foundation/LogEvent.h"
#include "foundation/ManualTimeSource.h"
#include "messaging/DestinatorTable.h"
#include "messaging/OutgoingLink.h"
#include "messaging/VnxInputQueues.h"

namespace {

// A connection over a socket pair whose threads are not started, so nothing leaves its outgoing list unless the
// test runs its send pass.
class CommQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { comm_ = Open(7, nullptr, &pair_[1]); }
  void TearDown() override {
    comm_.reset();
    close(pair_[1]);
  }
  // A connection over a new socket pair (peer: the client's end, the caller's to close) that sends over link when
  // one is given.
  std::unique_ptr<Comm> Open(uint64_t id, OutgoingLink* link, int* peer) {
    int pair[2] = {-1, -1};
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    *peer = pair[1];
    Comm::Params params;
    params.socket = pair[0];
    params.id = id;
    params.peerAddress = "127.0.0.1";
    params.destinators = &table_;
    params.input = &input_;
    params.link = link;
    return std::unique_ptr<Comm>(new Comm(params));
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

// An announcement still on the list is replaced by the newer one, in its place and its bytes counted once; once
// taken for sending, the next one is queued again unless it equals the state last taken, which then also takes a
// waiting state's place as nothing. Other kinds are queued as they come.
TEST_F(CommQueueTest, AClientKeepsOneAnnouncementWaiting) {
  const std::shared_ptr<const std::string> older = Text("<VNX source=\"DEV\"><State value=\"Starting\" /></VNX>");
  const std::shared_ptr<const std::string> newer = Text("<VNX source=\"DEV\"><State value=\"Running\" /></VNX>");
  const std::shared_ptr<const std::string> other = Text("<VNX><Status /></VNX>");
  EXPECT_EQ(comm_->Queue(older, VnxLiveKind::kAnnouncement, false), Comm::QueueResult::kQueued);
  EXPECT_EQ(comm_->Queue(other, VnxLiveKind::kOther, false), Comm::QueueResult::kQueued);
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(comm_->Queue(i % 2 == 0 ? newer : older, VnxLiveKind::kAnnouncement, false), Comm::QueueResult::kQueued);
  }
  EXPECT_EQ(comm_->Queue(newer, VnxLiveKind::kAnnouncement, false), Comm::QueueResult::kQueued);
  Comm::ListNow list = comm_->List();
  EXPECT_EQ(list.texts, 2u);
  EXPECT_EQ(list.bytes, newer->size() + other->size());
  EXPECT_EQ(table_.OutgoingBytes(), newer->size() + other->size());

  // Sent in the order queued, the newest announcement where the first stood.
  struct Taker : OutgoingLink {
    ssize_t SendNow(const struct iovec* parts, size_t count) override {
      size_t all = 0;
      for (size_t i = 0; i < count; ++i) {
        stream.append(static_cast<const char*>(parts[i].iov_base), parts[i].iov_len);
        all += parts[i].iov_len;
      }
      return static_cast<ssize_t>(all);
    }
    bool Unacknowledged(size_t* bytes) override {
      *bytes = 0;
      return true;
    }
    std::string stream;
  } taker;
  int peer = -1;
  std::unique_ptr<Comm> opened = Open(11, &taker, &peer);
  Comm& sent = *opened;
  sent.Queue(older, VnxLiveKind::kAnnouncement, false);
  sent.Queue(other, VnxLiveKind::kOther, false);
  sent.Queue(newer, VnxLiveKind::kAnnouncement, false);
  sent.SendPass();
  EXPECT_EQ(taker.stream, VnxLengthBytes(static_cast<uint32_t>(newer->size())) + *newer +
                              VnxLengthBytes(static_cast<uint32_t>(other->size())) + *other);
  // Taken: the next is queued, not put in the place of one gone; the state the client was last sent takes the
  // place of one waiting as nothing, and is not queued again.
  const size_t before = taker.stream.size();
  sent.Queue(older, VnxLiveKind::kAnnouncement, false);
  EXPECT_EQ(sent.Queue(newer, VnxLiveKind::kAnnouncement, false), Comm::QueueResult::kQueued);
  EXPECT_EQ(sent.List().bytes, 0u);
  sent.SendPass();
  EXPECT_EQ(taker.stream.size(), before);
  EXPECT_EQ(sent.Queue(newer, VnxLiveKind::kAnnouncement, false), Comm::QueueResult::kSkipped);
  EXPECT_EQ(sent.List().texts, 0u);
  sent.Queue(older, VnxLiveKind::kAnnouncement, false);
  sent.SendPass();
  EXPECT_EQ(taker.stream.substr(before), VnxLengthBytes(static_cast<uint32_t>(older->size())) + *older);
  EXPECT_EQ(sent.HeldBytes(), 0u);
  // The analysis' state waiting goes as nothing too when an announcement equal to the last state sent comes: the
  // state has left it since.
  const size_t told = taker.stream.size();
  sent.Queue(newer, VnxLiveKind::kState, false);
  EXPECT_EQ(sent.Queue(older, VnxLiveKind::kAnnouncement, false), Comm::QueueResult::kQueued);
  sent.SendPass();
  EXPECT_EQ(taker.stream.size(), told);
  opened.reset();
  close(peer);
}

// The state, the mask and the tuning each keep one text waiting, the newest where the first of its kind stood, and
// do not take each other's place; a mask or tuning equal to the one sent is sent again (its asker waits for it).
TEST_F(CommQueueTest, EachKindToldToEverybodyKeepsOneTextWaiting) {
  struct Kind {
    VnxLiveKind kind;
    std::shared_ptr<const std::string> older;
    std::shared_ptr<const std::string> newer;
  };
  const std::vector<Kind> kinds = {
      {VnxLiveKind::kAnnouncement, Text("<VNX><State value=\"Starting\" /></VNX>"),
       Text("<VNX><State value=\"Running\" /></VNX>")},
      {VnxLiveKind::kMask, Text("<VNX><Mask><Lanes /></Mask></VNX>"), Text("<VNX><Mask><Lanes n=\"2\" /></Mask></VNX>")},
      {VnxLiveKind::kTuning, Text("<VNX><Tuning ParametersUpdated=\"1\" /></VNX>"),
       Text("<VNX><Tuning ParametersUpdated=\"12\" /></VNX>")},
  };
  size_t bytes = 0;
  for (const Kind& each : kinds) {
    for (int i = 0; i < 100; ++i) comm_->Queue(i % 2 == 0 ? each.older : each.newer, each.kind, false);
    comm_->Queue(each.newer, each.kind, false);
    bytes += each.newer->size();
  }
  const Comm::ListNow list = comm_->List();
  EXPECT_EQ(list.texts, kinds.size());
  EXPECT_EQ(list.bytes, bytes);
  EXPECT_EQ(table_.OutgoingBytes(), bytes);
  for (size_t i = 1; i < kinds.size(); ++i) {
    EXPECT_EQ(comm_->Queue(kinds[i].newer, kinds[i].kind, false), Comm::QueueResult::kQueued);
  }
  EXPECT_EQ(comm_->List().texts, kinds.size());
}

TEST_F(CommQueueTest, TheByteBoundCountsToo) {
  std::shared_ptr<const std::string> big = Text(std::string(Comm::kMaxQueuedBytes / 2, 'x'));
  EXPECT_EQ(comm_->Queue(big, VnxLiveKind::kOther, false), Comm::QueueResult::kQueued);
  EXPECT_EQ(comm_->Queue(big, VnxLiveKind::kOther, false), Comm::QueueResult::kQueued);
  EXPECT_EQ(comm_->Queue(Text("<VNX />"), VnxLiveKind::kOther, false), Comm::QueueResult::kOverflow);
}

// A connection whose send pass the test drives on a manual clock, over a link whose far end the test moves: the
// kernel's queue holds 16 KiB and grows when the test says, and the client's side acknowledges what the test says.
class CommSendTest : public CommQueueTest {
 public:
  class ScriptedLink : public OutgoingLink {
   public:
    ssize_t SendNow(const struct iovec* parts, size_t count) override {
      size_t offered = 0;
      for (size_t i = 0; i < count; ++i) offered += parts[i].iov_len;
      const size_t took = std::min(offered, room - queued);
      queued += took;
      return static_cast<ssize_t>(took);
    }
    bool Unacknowledged(size_t* bytes) override {
      *bytes = queued;
      return true;
    }
    size_t room = 16 * 1024;  // what the kernel's queue takes
    size_t queued = 0;        // taken and not acknowledged
  };

  void SetUp() override { comm_ = Open(12, &link_, &pair_[1]); }

  ManualTimeSource clock_;
  ScopedClocks clocks_{&clock_};
  ScriptedLink link_;
};

// The send stall counts from the last byte the client's side took, or from when texts began to wait for the kernel,
// whatever the kernel's own queue does meanwhile; while nothing waits for the kernel, a client that takes nothing
// is left alone. Before, 10 s were counted per send call, and a call whose kernel took a few bytes (its queue grew,
// or a byte was taken just after the call began) ended at its 10 s and the next waited 10 s anew.
TEST_F(CommSendTest, AClientIsStalledTenSecondsAfterItTookItsLastByteWhileTextsWait) {
  struct Event {
    int64_t atMs;
    enum What { kQueue, kAcknowledge, kKernelGrows } what;
    size_t bytes;
  };
  struct Case {
    const char* what;
    std::vector<Event> events;
    int64_t stoppedAtMs;  // -1: still sending 60 s in
  };
  const Case cases[] = {
      {"it takes nothing", {{0, Event::kQueue, 40000}}, 10000},
      {"the kernel's queue grows 5 s in", {{0, Event::kQueue, 40000}, {5000, Event::kKernelGrows, 2048}}, 10000},
      {"it takes a byte 100 ms in", {{0, Event::kQueue, 40000}, {100, Event::kAcknowledge, 1}}, 10100},
      {"it takes a byte 9.9 s in", {{0, Event::kQueue, 40000}, {9900, Event::kAcknowledge, 1}}, 19900},
      {"texts wait from 8 s after its last byte", {{0, Event::kQueue, 1000}, {8000, Event::kQueue, 40000}}, 18000},
      {"all of it is in the kernel", {{0, Event::kQueue, 1000}}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    link_ = ScriptedLink();
    SetUp();
    const int64_t startNs = clock_.MonotonicNs();
    int64_t stoppedAtMs = -1;
    for (int64_t ms = 0; ms <= 60000 && stoppedAtMs < 0; ms += 100) {
      for (const Event& event : c.events) {
        if (event.atMs != ms) continue;
        if (event.what == Event::kQueue) {
          comm_->Queue(std::make_shared<const std::string>(event.bytes, 'x'), VnxLiveKind::kOther, false);
        } else if (event.what == Event::kAcknowledge) {
          link_.queued -= event.bytes;
        } else {
          link_.room += event.bytes;
        }
      }
      comm_->SendPass();
      if (!comm_->Reachable()) stoppedAtMs = (clock_.MonotonicNs() - startNs) / 1000000;
      clock_.AdvanceMs(100);
    }
    EXPECT_EQ(stoppedAtMs, c.stoppedAtMs);
    if (c.stoppedAtMs >= 0) {
      EXPECT_EQ(comm_->SendingStop(), Comm::StopCause::kStalled);
    }
  }
}

}  // namespace
