// What clients share of the received texts' room, checked over random schedules: connections come, send frames of
// random sizes at random rates with pauses, and go, while their readers draw room from the real input queues and
// judge each frame with the real frame pace, on a manual link clock (a tick of 50 ms). The limits are the
// product's, bytes scaled down 256 times (rates too), times kept. After every tick the promises are checked in the
// README's words:
// - a frame that asks no more than its share waits for room 3 s at most in all (and a verdict's quarter second);
// - frames that wait for room go in the order they began waiting: a frame not yet begun never takes shared room while
//   a frame within its share, or one begun within its share, that began waiting before it still waits;
// - what all texts hold stays within the allowances and the shared budget;
// - a connection whose frame is arriving within its pace is not closed for sending no "source".
// The processing loop keeps up (every text is taken as it is queued), so nothing but the other clients keeps a
// frame waiting. RC_PARAMS="max_success=N" runs more cases.
#include <gtest/gtest.h>
#include <rapidcheck.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "PropertyCheck.h"
#include "foundation/Env.h"
#include "foundation/ManualTimeSource.h"
#include "messaging/FramePace.h"
#include "messaging/VnxInputQueues.h"
#include "messaging/XmlTcpService.h"

namespace sharing {

constexpr int64_t kMsNs = 1000000;
constexpr int64_t kTickMs = 50;
constexpr size_t kMaxConnections = 8;
// What a connection's reader draws at a time (a frame's buffer growth) and what the kernel holds for it unread.
constexpr size_t kStep = 256;
constexpr size_t kKernelBytes = 2048;
constexpr int64_t kHoldMs = 3000;
// A verdict comes a quarter second late at most (the reader's wait between two).
constexpr int64_t kVerdictMs = 250;
constexpr int64_t kNoSourceMs = 60000;

VnxInputLimits Limits() {
  VnxInputLimits limits;
  limits.textsPerSender = 64;
  limits.allowanceBytes = 256;
  limits.sharedBytes = 128 * 1024;
  limits.senderBytes = 64 * 1024;
  return limits;
}

FramePaceLimits Pace() {
  FramePaceLimits limits;
  limits.minBytesPerSec = 16;
  limits.crowdedBytesPerSec = 1024;
  return limits;
}

// Asks no more than its share whatever the others do: within the allowance and the budget split kMaxConnections ways.
bool AlwaysWithinShare(size_t length) {
  return length <= Limits().allowanceBytes + Limits().sharedBytes / kMaxConnections;
}

// One frame a client sends: bulk bytes at once, the rest at rate bytes a second, stopping for pauseMs once pauseAt
// bytes are out; rate 0 sends the bulk only.
struct Frame {
  uint32_t length;
  uint32_t bulk;
  uint32_t rate;
  uint32_t pauseAt;
  uint32_t pauseMs;
};

struct Event {
  enum Kind { kArrive, kLeave, kWait } kind;
  std::vector<Frame> frames;  // kArrive: what each client sends, in order
  uint32_t clients = 1;       // kArrive: clients that arrive together, each sending the frames
  uint32_t who = 0;           // kLeave: which live client, modulo their number
  uint32_t ticks = 0;         // kWait
};

std::ostream& operator<<(std::ostream& out, const Frame& frame) {
  return out << "{" << frame.length << " B, " << frame.bulk << " at once, " << frame.rate << " B/s, pause "
             << frame.pauseMs << " ms at " << frame.pauseAt << "}";
}

std::ostream& operator<<(std::ostream& out, const Event& event) {
  switch (event.kind) {
    case Event::kArrive:
      out << event.clients << " arrive sending";
      for (const Frame& frame : event.frames) out << " " << frame;
      return out;
    case Event::kLeave:
      return out << "leave #" << event.who;
    case Event::kWait:
      return out << "wait " << event.ticks * kTickMs << " ms";
  }
  return out;
}

rc::Gen<Frame> GenFrame() {
  return rc::gen::exec([] {
    Frame frame{};
    // Small requests, frames within any share, and frames beyond it up to one sender's most.
    frame.length = *rc::gen::weightedOneOf<uint32_t>({{3, rc::gen::inRange<uint32_t>(16, 257)},
                                                      {4, rc::gen::inRange<uint32_t>(257, 16 * 1024)},
                                                      {3, rc::gen::inRange<uint32_t>(16 * 1024, 64 * 1024 + 1)}});
    frame.bulk = *rc::gen::inRange<uint32_t>(0, frame.length + 1);
    // Fast, just above the floor of a frame that keeps others waiting, an honest slow link, a trickle, nothing more.
    frame.rate = *rc::gen::element<uint32_t>(64 * 1024, 1100, 1024 + 64, 32, 20, 0);
    frame.pauseAt = *rc::gen::inRange<uint32_t>(0, frame.length + 1);
    frame.pauseMs = *rc::gen::weightedOneOf<uint32_t>(
        {{3, rc::gen::just<uint32_t>(0)}, {2, rc::gen::inRange<uint32_t>(0, 6001)}});
    return frame;
  });
}

rc::Gen<Event> GenEvent() {
  return rc::gen::weightedOneOf<Event>(
      {{3, rc::gen::exec([] {
          // A frame sent once or repeated (a flood), by one client or by several alike (stallers, floods).
          std::vector<Frame> frames;
          for (const Frame& frame : *rc::gen::container<std::vector<Frame>>(*rc::gen::inRange(1, 4), GenFrame())) {
            frames.insert(frames.end(), *rc::gen::weightedOneOf<size_t>({{3, rc::gen::just<size_t>(1)},
                                                                         {1, rc::gen::inRange<size_t>(2, 20)}}),
                          frame);
          }
          Event event{Event::kArrive, std::move(frames)};
          event.clients = *rc::gen::weightedOneOf<uint32_t>({{3, rc::gen::just<uint32_t>(1)},
                                                             {2, rc::gen::inRange<uint32_t>(2, 9)}});
          return event;
        })},
       {1, rc::gen::map(rc::gen::arbitrary<uint32_t>(),
                        [](uint32_t who) {
                          Event event{Event::kLeave, {}};
                          event.who = who;
                          return event;
                        })},
       {4, rc::gen::map(rc::gen::inRange<uint32_t>(1, 120), [](uint32_t ticks) {
          Event event{Event::kWait, {}};
          event.ticks = ticks;
          return event;
        })}});
}

// A connection: its client's frames and its reader, which reads, draws room and judges as a connection's receive
// thread does.
struct Connection {
  uint64_t id = 0;
  std::vector<Frame> frames;
  size_t sending = 0;     // the client's frame being sent
  size_t sent = 0;        // of that frame, into the kernel
  int64_t sendingMs = 0;  // since the client began sending it
  bool clientGone = false;
  size_t unread = 0;      // in the kernel
  bool closed = false;
  bool named = false;     // a whole frame has been read (every frame names its connection here)
  int64_t createdDeviceNs = 0;
  // The reader's frame, under way from its first byte.
  size_t reading = 0;     // frames read whole
  bool underWay = false;
  size_t length = 0;
  size_t read = 0;
  size_t charged = 0;
  bool beganWithinShare = false;
  std::unique_ptr<FramePace> pace;
  int64_t waitedNs = 0;   // for room, this frame in all
  // The reader's wait for room.
  std::unique_ptr<VnxInputQueues::Pending> draw;
  size_t drawBytes = 0;
  int64_t drawSinceNs = 0;
  uint64_t drawNumber = 0;  // the order in which the waits began
  bool drawKept = false;    // its place is kept: within its share, or begun within it
  size_t liveSeen = 0;      // the most connections live while it waits
};

class Simulation {
 public:
  explicit Simulation(int64_t devicePace) : devicePace_(devicePace), queues_(Limits()) {
    Env::SetKernelClock(&clock_);
  }
  ~Simulation() {
    for (auto& c : connections_) Close(*c);
    Env::SetKernelClock(nullptr);
  }

  void Apply(const Event& event) {
    switch (event.kind) {
      case Event::kArrive:
        for (uint32_t i = 0; i < event.clients && Live() < kMaxConnections; ++i) {
          connections_.emplace_back(new Connection);
          Connection& c = *connections_.back();
          c.id = nextId_++;
          c.frames = event.frames;
          c.createdDeviceNs = DeviceNs();
        }
        break;
      case Event::kLeave: {
        std::vector<Connection*> staying;
        for (auto& c : connections_)
          if (!c->closed && !c->clientGone) staying.push_back(c.get());
        if (!staying.empty()) staying[event.who % staying.size()]->clientGone = true;
        break;
      }
      case Event::kWait:
        for (uint32_t i = 0; i < event.ticks; ++i) Tick();
        break;
    }
  }

 private:
  struct Grant {
    uint64_t id;
    uint64_t number;
  };

  int64_t NowNs() { return clock_.MonotonicNs(); }
  int64_t DeviceNs() { return clock_.MonotonicNs() * devicePace_; }
  size_t Live() const {
    size_t live = 0;
    for (const auto& c : connections_) live += c->closed ? 0 : 1;
    return live;
  }

  void Tick() {
    clock_.AdvanceMs(kTickMs);
    for (auto& c : connections_) Send(*c);
    firstGrants_.clear();
    for (auto& c : connections_) Read(*c);
    CheckOrder();
    for (auto& c : connections_) CheckWait(*c);
    for (auto& c : connections_) CloseIfSilent(*c);
    RC_ASSERT(queues_.ChargedBytes() <= Live() * Limits().allowanceBytes + Limits().sharedBytes);
  }

  // The client moves its frame's bytes into the kernel as its pace allows and the kernel takes them.
  void Send(Connection& c) {
    if (c.closed || c.clientGone || c.sending >= c.frames.size()) return;
    const Frame& frame = c.frames[c.sending];
    c.sendingMs += kTickMs;
    int64_t pacedMs = c.sendingMs;
    const size_t pauseAt = std::max<size_t>(frame.pauseAt, frame.bulk);
    if (frame.pauseMs > 0 && frame.rate > 0) {
      const int64_t pauseFromMs = static_cast<int64_t>(pauseAt - frame.bulk) * 1000 / frame.rate;
      if (pacedMs > pauseFromMs) pacedMs = std::max(pauseFromMs, pacedMs - static_cast<int64_t>(frame.pauseMs));
    }
    const uint64_t due = std::min<uint64_t>(
        frame.bulk + static_cast<uint64_t>(frame.rate) * static_cast<uint64_t>(pacedMs) / 1000, frame.length);
    const size_t moved = std::min<size_t>(due > c.sent ? due - c.sent : 0, kKernelBytes - c.unread);
    c.sent += moved;
    c.unread += moved;
    if (c.sent == frame.length) {
      ++c.sending;
      c.sent = 0;
      c.sendingMs = 0;
    }
  }

  // The reader: begins a frame once a byte of it is there, judges it, draws room a step ahead and reads what came.
  void Read(Connection& c) {
    if (c.closed) return;
    if (!c.underWay) {
      if (c.unread == 0) {
        if (c.clientGone) Close(c);
        return;
      }
      c.underWay = true;
      c.length = c.frames[c.reading].length;
      c.read = c.charged = 0;
      c.waitedNs = 0;
      c.pace.reset(new FramePace(Pace(), NowNs()));
      c.pace->SetLength(c.length);
    }
    for (;;) {
      if (c.draw) {
        c.liveSeen = std::max(c.liveSeen, Live());
        const VnxInputQueues::Grant grant = c.draw->State();
        if (grant == VnxInputQueues::Grant::kWaiting) return;
        const int64_t waited = NowNs() - c.drawSinceNs;
        c.waitedNs += waited;
        c.draw.reset();
        if (grant != VnxInputQueues::Grant::kGranted) return Close(c);
        c.pace->Paused(waited);
        if (c.charged == 0) {
          // Begun now: within its share then when it fits the budget split between every connection there was.
          c.beganWithinShare = c.length <= Limits().allowanceBytes + Limits().sharedBytes / c.liveSeen;
          if (c.length > Limits().allowanceBytes) firstGrants_.push_back(Grant{c.id, c.drawNumber});
        }
        c.charged += c.drawBytes;
      }
      const bool crowding = queues_.Crowding(c.id);
      const int64_t kept = queues_.KeptWaitingNs(c.id);
      if (c.pace->Judge(NowNs(), 0, crowding, kept) != FramePace::Verdict::kOn &&
          c.pace->Judge(NowNs(), c.unread, crowding, kept) != FramePace::Verdict::kOn) {
        return Close(c);
      }
      if (c.read == c.length) return Queue(c);
      const size_t stepEnd = std::min(c.length, c.read + kStep);
      if (stepEnd > c.charged) {
        c.drawBytes = stepEnd - c.charged;
        c.drawSinceNs = NowNs();
        c.drawNumber = ++waitNumber_;
        c.drawKept = c.charged > 0 ? c.beganWithinShare || AlwaysWithinShare(c.length) : AlwaysWithinShare(c.length);
        c.liveSeen = Live();
        c.draw.reset(new VnxInputQueues::Pending(queues_, c.id, c.drawBytes, c.length - c.charged, c.charged > 0));
        continue;
      }
      const size_t got = std::min(c.unread, stepEnd - c.read);
      if (got == 0) {
        if (c.clientGone) Close(c);
        return;
      }
      c.unread -= got;
      c.read += got;
      c.pace->Arrived(NowNs(), got);
    }
  }

  // A whole frame is queued and taken at once by the processing loop, which keeps up.
  void Queue(Connection& c) {
    RC_ASSERT(queues_.PushReserved(VnxInput::kEthernet, c.id, std::string(c.length, 'x'), [] { return false; }));
    VnxInputQueues::Taken taken;
    while (queues_.Take(&taken, 0)) queues_.Done(taken);
    c.named = true;
    c.underWay = false;
    c.pace.reset();
    ++c.reading;
  }

  void Close(Connection& c) {
    if (c.closed) return;
    c.closed = true;
    c.draw.reset();
    if (c.underWay && c.charged > 0) queues_.Release(c.id, c.charged);
    c.underWay = false;
    queues_.EndSender(c.id);
  }

  // A frame not yet begun never takes shared room while a frame whose place is kept, and that began waiting before
  // it, still waits.
  void CheckOrder() {
    for (const Grant& grant : firstGrants_) {
      for (auto& c : connections_) {
        if (c->id == grant.id || !c->draw || !c->drawKept || c->drawNumber > grant.number) continue;
        RC_ASSERT(c->draw->State() != VnxInputQueues::Grant::kWaiting);
      }
    }
  }

  // A frame that asks no more than its share waits for room 3 s at most in all.
  void CheckWait(Connection& c) {
    if (!c.draw || !AlwaysWithinShare(c.length)) return;
    const int64_t waited = c.waitedNs + NowNs() - c.drawSinceNs;
    RC_ASSERT(waited <= (kHoldMs + kVerdictMs) * kMsNs);
  }

  // The service closes a connection that sent no "source" in time; never one whose frame is arriving on its pace.
  void CloseIfSilent(Connection& c) {
    if (c.closed) return;
    if (!XmlTcpService::Silent(c.named, c.underWay, c.createdDeviceNs, DeviceNs() - kNoSourceMs * kMsNs)) return;
    RC_ASSERT(!c.underWay);
    Close(c);
  }

  int64_t devicePace_;
  ManualTimeSource clock_;
  VnxInputQueues queues_;
  std::vector<std::unique_ptr<Connection>> connections_;
  uint64_t nextId_ = 1;
  std::vector<Grant> firstGrants_;  // this tick's first grants of frames that take shared room
  uint64_t waitNumber_ = 0;
};

}  // namespace sharing

TEST(InputSharingProperty, FramesWaitInOrderAndAtMostTheHoldWhileConnectionsComeSendAndGo) {
  CheckProperty(250, [] {
    const int64_t devicePace = *rc::gen::element<int64_t>(1, 4);
    const auto events = *rc::gen::container<std::vector<sharing::Event>>(sharing::GenEvent());
    sharing::Simulation simulation(devicePace);
    for (const sharing::Event& event : events) simulation.Apply(event);
  });
}

namespace {

sharing::Event Arrive(std::vector<sharing::Frame> frames, uint32_t clients = 1) {
  sharing::Event event{sharing::Event::kArrive, std::move(frames)};
  event.clients = clients;
  return event;
}

sharing::Event Leave(uint32_t who) {
  sharing::Event event{sharing::Event::kLeave, {}};
  event.who = who;
  return event;
}

sharing::Event WaitMs(uint32_t ms) {
  sharing::Event event{sharing::Event::kWait, {}};
  event.ticks = ms / static_cast<uint32_t>(sharing::kTickMs);
  return event;
}

// Schedules the property found on the code before, shrunk and written out; each checks the same promises after
// every tick.
TEST(InputSharing, SchedulesThatBrokeThePromises) {
  struct Case {
    const char* what;
    int64_t devicePace;
    std::vector<sharing::Event> events;
  };
  const Case cases[] = {
      // The 60 s for a "source" counted whole frames only, on the device's clock: the slow link's first frame was
      // closed as silent while it came on its pace.
      {"a slow link's first frame on the demo's clock", 4, {Arrive({{551, 0, 32, 0, 0}}), WaitMs(16000)}},
      // Each staller's hold began anew once the one before was closed (closing one raised the share) and freed room
      // went to their begun frames first: the first frame waited more than 3 s in all.
      {"a frame within its share beside seven stallers paying just above the floor", 4,
       {Arrive({{12006, 0, 32, 0, 0}, {16384, 0, 20, 0, 0}, {257, 0, 1088, 0, 0}}),
        Arrive({{28159, 15012, 1100, 19889, 0}, {257, 0, 65536, 0, 0}, {257, 0, 65536, 0, 0}, {16, 0, 32, 0, 0}},
               7),
        WaitMs(5250)}},
      // A frame begun within its share that others' arrival put beyond it kept no room: frames that began waiting
      // after it went first.
      {"a frame begun alone, then four more clients", 1,
       {Arrive({{26471, 0, 32, 0, 0}, {257, 0, 1088, 0, 0}}),
        Arrive({{16384, 0, 65536, 0, 0}, {257, 0, 32, 0, 0}, {257, 0, 32, 0, 0}}), WaitMs(4400),
        Arrive({{33556, 26086, 32, 0, 0}, {257, 0, 1100, 0, 0}}, 4), WaitMs(4100)}},
      {"two large frames begun alone, then five more clients", 4,
       {Arrive({{39641, 1696, 1088, 0, 0}, {39641, 1696, 1088, 0, 0}, {257, 0, 1088, 0, 0}}), WaitMs(50),
        Arrive({{86, 0, 1100, 0, 522}, {257, 1, 0, 0, 0}}),
        Arrive({{16, 0, 65536, 0, 0}, {29772, 22270, 1088, 0, 0}}, 4), WaitMs(700)}},
      // Seven large frames begun while the budget was still theirs, trickling on: each kept the room for its rest,
      // which never came free, from a newcomer within its share, and none of them counted as holding more than its
      // share, so none gave way.
      {"seven trickling frames begun together, then a small frame", 1,
       {Arrive({{60975, 11621, 20, 11727, 0}, {16384, 0, 1088, 0, 0}, {16384, 0, 1088, 0, 0}}, 7), WaitMs(5250),
        Arrive({{257, 0, 32, 0, 0}}), WaitMs(3350)}},
      // Six fast large frames took, a step at a time, the room a trickling frame within its share was about to
      // draw: it waited for a tick again after its hold was spent, once for each of them that gave way.
      {"a trickling frame within its share beside six fast large ones", 4,
       {Arrive({{14112, 2034, 20, 2202, 0}}), Arrive({{53936, 49866, 1100, 0, 0}, {53936, 49866, 1100, 0, 0}}, 6),
        WaitMs(2800), WaitMs(5600)}},
      // A large new frame kept its place ahead of a small one while frames within their share trickled on: the
      // room it waited for never came free and nobody held more than a share, so the small one waited on.
      {"a large new frame ahead of a small one, beside five trickling frames", 1,
       {Arrive({{21663, 15785, 20, 0, 0}, {16, 0, 65536, 0, 0}, {16384, 0, 20, 0, 0}}, 5), WaitMs(1600),
        Arrive({{52239, 0, 1100, 2, 0}, {52239, 0, 1100, 2, 0}, {16384, 0, 20, 0, 0}, {16384, 0, 20, 0, 0}}),
        Arrive({{257, 0, 32, 2, 0}}), WaitMs(3350)}},
      {"a large new frame ahead of a small one, beside seven silent frames", 1,
       {Arrive({{257, 0, 1100, 0, 0}, {24351, 18673, 0, 0, 0}, {257, 0, 1100, 0, 0}, {257, 0, 1100, 0, 0}}, 8),
        Leave(0), WaitMs(2550), WaitMs(5300), WaitMs(2950),
        Arrive({{37964, 0, 32, 0, 0}, {16384, 0, 0, 0, 0}, {16384, 0, 65536, 0, 0}}),
        Arrive({{257, 0, 20, 0, 0}, {257, 0, 20, 0, 0}}), WaitMs(3350)}},
      {"a large new frame ahead of a small one, beside six stopped frames", 1,
       {Arrive({{16424, 11682, 0, 0, 0}, {16, 0, 1100, 0, 0}, {16, 0, 1100, 0, 0}, {16384, 0, 20, 0, 0}}, 6),
        WaitMs(250), Arrive({{61237, 0, 1100, 2, 0}, {16384, 0, 20, 0, 0}}),
        Arrive({{257, 1, 0, 0, 0}, {257, 1, 0, 0, 0}}), WaitMs(3350)}},
      // Room the rests of frames within their share will need, kept from a frame that began within its own and
      // keeps its place, let a later frame pass it.
      {"a frame begun within its share, then a frame under way within its own, then newcomers", 1,
       {Arrive({{16384, 0, 65536, 0, 0}, {28864, 1519, 32, 0, 0}}), Arrive({{6722, 1, 0, 0, 0}}), WaitMs(450),
        Arrive({{33218, 0, 65536, 0, 0}, {257, 0, 65536, 66, 0}}, 5), WaitMs(900)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CheckProperty(1, [&c] {
      sharing::Simulation simulation(c.devicePace);
      for (const sharing::Event& event : c.events) simulation.Apply(event);
    });
  }
}

}  // namespace
