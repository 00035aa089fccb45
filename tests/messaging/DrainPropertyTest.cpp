// The read after a stopped sending, checked over random schedules on the real receive path: a connection's sending is
// stopped, and its client goes on sending frames in random pieces with random gaps (between frames and inside them;
// frames the device discards among them), while the device makes the reader wait for room between pieces (a second
// sender holds the input's shared room for a while). The connection is a real `Comm` over a socket pair whose receive
// thread takes its turns on a TurnClock; the clock moves from one event to the next (a piece, the end of the device's
// wait, the end of a wait of the reader), so every bound is met exactly. The promise, in docs/BOUNDS.md's words: the
// read ends once the client sends nothing for a second, the bound of bytes (16 MiB, scaled down 256 times) is read, or
// it has waited 10 s in all for the client's bytes, and not before; every wait for the client's bytes counts, inside a
// frame too, and every byte, of discarded frames too; the device's own waits count for none of these. Checked after
// every step on what the client sees: the bytes taken from its socket, the reader waiting for room or for it, the
// connection open or closed. What came in time is read and queued. RC_PARAMS="max_success=N" runs more cases.
#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "PropertyCheck.h"
#include "SettleTakingTexts.h"
#include "TempRoot.h"
#include "TurnClock.h"
#include "VnxTestSupport.h"
#include "messaging/Comm.h"
#include "messaging/ParseAllowance.h"
#include "messaging/VnxInputQueues.h"

namespace drain {

constexpr int64_t kMsNs = 1000000;
constexpr int64_t kQuietMs = 1000;
constexpr int64_t kWaitMs = 10000;
// The product's 16 MiB, scaled as the input's room.
constexpr size_t kDrainBytes = 64 * 1024;
constexpr uint64_t kOther = 1000;  // the sender that holds the room

VnxInputLimits Limits() {
  VnxInputLimits limits;
  limits.allowanceBytes = 256;
  limits.sharedBytes = 128 * 1024;
  limits.senderBytes = 64 * 1024;
  return limits;
}

// What the client sends after its sending stopped, as one stream cut into pieces: frames that parse, frames the
// device discards (a header it does not know), and, at the end, what it was sending when the reader stopped.
struct Frame {
  uint32_t length;
  bool junk;
};

// A piece of that stream the client sends gapMs after the one before; the device then holds the input's room for
// roomMs (0: not), so that the reader waits for room if it needs some meanwhile.
struct Piece {
  uint32_t gapMs;
  uint32_t bytes;
  uint32_t roomMs;
};

std::ostream& operator<<(std::ostream& out, const Frame& frame) {
  return out << (frame.junk ? "junk " : "") << frame.length << " B";
}

std::ostream& operator<<(std::ostream& out, const Piece& piece) {
  return out << "{after " << piece.gapMs << " ms " << piece.bytes << " B, room held " << piece.roomMs << " ms}";
}

// A value at a bound's edge or one unit either side of it.
rc::Gen<uint32_t> AroundEdge(uint32_t edge) {
  return rc::gen::map(rc::gen::element<uint32_t>(0, 1, 2), [edge](uint32_t step) { return edge + step - 1; });
}

rc::Gen<Frame> GenFrame() {
  return rc::gen::exec([] {
    Frame frame{};
    // Within the allowance (never waits for room), around it, larger (waits while the room is held).
    frame.length = *rc::gen::weightedOneOf<uint32_t>({{2, rc::gen::inRange<uint32_t>(40, 250)},
                                                      {1, AroundEdge(static_cast<uint32_t>(Limits().allowanceBytes))},
                                                      {3, rc::gen::inRange<uint32_t>(250, 16 * 1024)}});
    frame.junk = *rc::gen::weightedElement<bool>({{4, false}, {1, true}});
    return frame;
  });
}

rc::Gen<Piece> GenPiece() {
  return rc::gen::exec([] {
    Piece piece{};
    // Gaps well within the quiet second, around it, and beyond it.
    piece.gapMs = *rc::gen::weightedOneOf<uint32_t>({{6, rc::gen::inRange<uint32_t>(0, 950)},
                                                     {2, AroundEdge(static_cast<uint32_t>(kQuietMs))},
                                                     {1, rc::gen::inRange<uint32_t>(950, 2500)}});
    piece.bytes = *rc::gen::weightedOneOf<uint32_t>({{4, rc::gen::inRange<uint32_t>(1, 512)},
                                                     {2, rc::gen::inRange<uint32_t>(512, 8 * 1024)},
                                                     {1, rc::gen::inRange<uint32_t>(8 * 1024, 32 * 1024)}});
    piece.roomMs = *rc::gen::weightedOneOf<uint32_t>({{5, rc::gen::just<uint32_t>(0)},
                                                      {2, rc::gen::inRange<uint32_t>(1, 3000)},
                                                      {1, AroundEdge(static_cast<uint32_t>(kQuietMs))}});
    return piece;
  });
}

// How the client sends: pieces of every kind; a steady trickle that never leaves a quiet second, so that its 10 s of
// waiting end the read; or a flood, so that the bound of bytes ends it.
rc::Gen<std::vector<Piece>> GenPieces() {
  return rc::gen::weightedOneOf<std::vector<Piece>>(
      {{3, rc::gen::container<std::vector<Piece>>(GenPiece())},
       {1, rc::gen::exec([] {
          std::vector<Piece> pieces(*rc::gen::inRange<size_t>(12, 40));
          for (Piece& piece : pieces) {
            piece.gapMs = *rc::gen::weightedOneOf<uint32_t>(
                {{4, rc::gen::inRange<uint32_t>(400, 1000)}, {1, AroundEdge(static_cast<uint32_t>(kQuietMs) - 1)}});
            piece.bytes = *rc::gen::inRange<uint32_t>(1, 64);
            piece.roomMs = *rc::gen::weightedOneOf<uint32_t>(
                {{6, rc::gen::just<uint32_t>(0)}, {1, rc::gen::inRange<uint32_t>(1, 3000)}});
          }
          return pieces;
        })},
       {1, rc::gen::exec([] {
          std::vector<Piece> pieces(*rc::gen::inRange<size_t>(4, 20));
          for (Piece& piece : pieces) {
            piece.gapMs = *rc::gen::inRange<uint32_t>(0, 300);
            piece.bytes = *rc::gen::weightedOneOf<uint32_t>(
                {{3, rc::gen::inRange<uint32_t>(4 * 1024, 32 * 1024)},
                 {1, AroundEdge(static_cast<uint32_t>(kDrainBytes / 4))}});
            piece.roomMs = *rc::gen::weightedOneOf<uint32_t>(
                {{4, rc::gen::just<uint32_t>(0)}, {1, rc::gen::inRange<uint32_t>(1, 3000)}});
          }
          return pieces;
        })}});
}

std::string FrameBytes(const Frame& frame) {
  const std::string open = frame.junk ? "JUNK" : "<VNX source=\"c\"><J d=\"";
  const std::string close = frame.junk ? "" : "\" /></VNX>";
  return VnxLengthBytes(frame.length) + open + std::string(frame.length - open.size() - close.size(), 'x') + close;
}

// The connection with its sending stopped, its client, the device's hold on the room, and the test's count of the
// read's bounds, kept from what it sees.
class Read {
 public:
  explicit Read(const std::vector<Frame>& frames) : queues_(Limits()), parses_(ParseAllowanceLimits{1u << 24, 1u << 24, 1u << 20}) {
    for (const Frame& frame : frames) {
      stream_ += FrameBytes(frame);
      ends_.push_back(stream_.size());
      junk_.push_back(frame.junk);
    }
    RC_ASSERT(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds_) == 0);
    // The kernel takes every piece at once.
    const int buffer = 1 << 20;
    setsockopt(fds_[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    Comm::Params params;
    params.socket = fds_[0];
    params.id = 1;
    params.peerAddress = "127.0.0.1";
    params.input = &queues_;
    params.drain = DrainLimits{kQuietMs, kDrainBytes, kWaitMs};
    params.frameGrowthBytes = 256;
    params.parses = &parses_;
    comm_.reset(new Comm(params));
    clock_.SetWorld([this] { return queues_.ChargedBytes() * 3 + (comm_->IsAlive() ? 1 : 0); });
    Comm* comm = comm_.get();
    turn_ = clock_.Spawn([comm] { comm->Receive(); });
    comm_->StopSending("Sending stopped by the test");
    Settle();
  }
  ~Read() {
    comm_->Close();
    clock_.Join();
    comm_.reset();
    close(fds_[1]);
  }

  void Apply(const Piece& piece) {
    if (!comm_->IsAlive()) return;
    MoveTo(nowMs_ + piece.gapMs);
    if (!comm_->IsAlive()) return;
    // What the kernel takes of the piece (a client that has filled it sends the rest later).
    const size_t bytes = std::min<size_t>(piece.bytes, stream_.size() - written_);
    const ssize_t put = bytes > 0 ? send(fds_[1], stream_.data() + written_, bytes, MSG_NOSIGNAL | MSG_DONTWAIT) : 0;
    if (put > 0) written_ += static_cast<uint64_t>(put);
    if (piece.roomMs > 0 && !holding_) {
      // Another sender takes all the shared room there is: the reader's next frame beyond its allowance waits.
      const size_t charged = queues_.ChargedBytes();
      const size_t shared = charged > Limits().allowanceBytes ? charged - Limits().allowanceBytes : 0;
      held_ = Limits().allowanceBytes + Limits().sharedBytes - shared;
      VnxInputQueues::Pending hold(queues_, kOther, held_, held_, false);
      holding_ = hold.State() == VnxInputQueues::Grant::kGranted;
      releaseMs_ = nowMs_ + piece.roomMs;
    }
    Step(0);
  }

  // Once every piece is sent, time goes on until the read is over.
  void Finish() {
    while (comm_->IsAlive()) {
      const int64_t next = NextEventMs();
      RC_ASSERT(next != INT64_MAX);
      MoveTo(next);
    }
  }

  // When the read ended (ms after the stop), and the texts it queued.
  int64_t ClosedAtMs() const { return closedAtMs_; }
  size_t Queued() const { return taken_; }

 private:
  // The test's own count: waits for the client's bytes since the stop, the quiet spell, bytes read.
  bool OverByCount() const {
    return quietNs_ >= kQuietMs * kMsNs || waitedNs_ >= kWaitMs * kMsNs || Consumed() >= kDrainBytes;
  }
  uint64_t Consumed() const {
    int unread = 0;
    ioctl(fds_[0], FIONREAD, &unread);
    return written_ - static_cast<uint64_t>(std::max(unread, 0));
  }

  // The next moment something happens: a wait of the reader ends, the device lets it have room, or, by the test's
  // own count, a bound of the read is reached (where the reader must have ended it).
  int64_t NextEventMs() const {
    int64_t next = INT64_MAX;
    const int64_t deadline = clock_.NextDeadlineNs();
    if (deadline != INT64_MAX) next = (deadline - start_ + kMsNs - 1) / kMsNs;
    if (holding_) next = std::min(next, releaseMs_);
    if (comm_->IsAlive() && !clock_.WaitsOnCondition(turn_)) {
      next = std::min(next, nowMs_ + std::max<int64_t>(kQuietMs - quietNs_ / kMsNs, 0));
      next = std::min(next, nowMs_ + std::max<int64_t>(kWaitMs - waitedNs_ / kMsNs, 0));
    }
    return next;
  }

  // Moves the clock to ms, stopping at every event on the way.
  void MoveTo(int64_t ms) {
    while (comm_->IsAlive()) {
      const int64_t next = std::min(NextEventMs(), ms);
      if (next <= nowMs_) break;
      Step(next - nowMs_);
    }
    if (nowMs_ < ms && !comm_->IsAlive()) nowMs_ = ms;
  }

  // Time goes on stepMs; what the reader did is counted and checked.
  void Step(int64_t stepMs) {
    // While it waited for the client's bytes (not for room), the step counts.
    const bool waitingForClient = comm_->IsAlive() && !clock_.WaitsOnCondition(turn_);
    clock_.AdvanceMs(stepMs);
    nowMs_ += stepMs;
    if (waitingForClient) {
      waitedNs_ += stepMs * kMsNs;
      quietNs_ += stepMs * kMsNs;
    }
    if (holding_ && nowMs_ >= releaseMs_) {
      queues_.Release(kOther, held_);
      holding_ = false;
    }
    const bool overBefore = OverByCount();
    Settle();
    const uint64_t consumed = Consumed();
    if (consumed > consumed_) quietNs_ = 0;
    consumed_ = consumed;
    if (!comm_->IsAlive() && closedAtMs_ < 0) closedAtMs_ = nowMs_;
    RC_LOG() << "at " << nowMs_ << " ms: read " << consumed << " B, waited " << waitedNs_ / kMsNs << " ms, quiet "
             << quietNs_ / kMsNs << " ms, " << (comm_->IsAlive() ? "open" : "closed") << "\n";
    // Never more than the bound of bytes.
    RC_ASSERT(consumed <= kDrainBytes);
    // Over exactly when a bound is reached (a bound reached as bytes come ends it before they are read).
    RC_ASSERT(comm_->IsAlive() == !(overBefore || OverByCount()));
    // Every whole frame read that parses is queued (and taken).
    size_t whole = 0;
    for (size_t i = 0; i < ends_.size() && ends_[i] <= consumed; ++i) whole += junk_[i] ? 0 : 1;
    RC_ASSERT(taken_ == whole);
  }

  void Settle() {
    SettleTakingTexts(clock_, queues_, [this](const VnxInputQueues::Taken& taken) { taken_ += taken.sender == 1; });
  }

  TurnClock clock_;
  ScopedKernelClock kernelClock_{&clock_};
  ManualTimeSource device_;
  ScopedClock deviceClock_{&device_};
  const int64_t start_ = clock_.MonotonicNs();
  VnxInputQueues queues_;
  ParseAllowance parses_;
  std::string stream_;
  std::vector<uint64_t> ends_;
  std::vector<bool> junk_;
  int fds_[2] = {-1, -1};
  std::unique_ptr<Comm> comm_;
  size_t turn_ = 0;
  uint64_t written_ = 0;
  uint64_t consumed_ = 0;
  size_t taken_ = 0;
  int64_t nowMs_ = 0;
  int64_t waitedNs_ = 0;
  int64_t quietNs_ = 0;
  bool holding_ = false;
  size_t held_ = 0;
  int64_t releaseMs_ = 0;
  int64_t closedAtMs_ = -1;
};

}  // namespace drain

TEST(DrainProperty, TheReadAfterAStoppedSendingEndsWithinItsBounds) {
  CheckProperty(300, [] {
    const auto frames = *rc::gen::container<std::vector<drain::Frame>>(*rc::gen::inRange(20, 60), drain::GenFrame());
    const auto pieces = *drain::GenPieces();
    drain::Read read(frames);
    for (const drain::Piece& piece : pieces) read.Apply(piece);
    read.Finish();
  });
}

// The read's bounds met through schedules written out, each also checked at every step as the property checks them.
// Before, only the wait before a frame and whole texts counted: a frame's length followed by its text only later and
// a frame trickled kept the connection until the frame's own deadline, discarded frames sent without end for as long
// as the client sent.
TEST(CommDrainTest, TheReadAfterAStoppedSendingCountsEveryWaitAndByte) {
  using drain::Frame;
  using drain::Piece;
  struct Case {
    const char* what;
    std::vector<Frame> frames;
    std::vector<Piece> pieces;
    int64_t closedAtMs;
    size_t queued;
  };
  std::vector<Piece> trickle(160, Piece{100, 100, 0});
  std::vector<Piece> junk(20, Piece{10, 4004, 0});
  const Case cases[] = {
      {"the length at once, the text 3 s later", {{40, false}}, {{0, 4, 0}, {3000, 40, 0}}, drain::kQuietMs, 0},
      {"a frame trickled 100 bytes at a time", {{16000, false}}, trickle, drain::kWaitMs, 0},
      {"discarded frames without end", std::vector<Frame>(20, Frame{4000, true}), junk, 170, 0},
      {"three requests, then nothing", {{40, false}, {40, false}, {40, false}}, {{0, 132, 0}}, drain::kQuietMs, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CheckProperty(1, [&c] {
      drain::Read read(c.frames);
      for (const Piece& piece : c.pieces) read.Apply(piece);
      read.Finish();
      RC_ASSERT(read.ClosedAtMs() == c.closedAtMs);
      RC_ASSERT(read.Queued() == c.queued);
    });
  }
}
