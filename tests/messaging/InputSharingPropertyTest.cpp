// What clients share of the received texts' room, checked over random schedules on the real receive path:
// connections come, send frames of random sizes at random rates with pauses, and go. Each connection is a real
// `Comm` over a socket pair whose receive thread reads, draws room from the real input queues and judges each frame
// with the real frame pace; the test plays the clients (the socket's far end), the processing loop (which keeps
// up: every text is taken as it is queued) and the service's look for silent connections. The link's clock is a
// TurnClock moved a tick of 50 ms at a time, the receive threads taking turns on it, so a run repeats exactly. The
// limits are the product's, bytes scaled down 256 times (rates and a frame's growth step too), times kept; sizes,
// rates and pauses are drawn at and around each bound. After every tick the promises are checked in docs/BOUNDS.md's
// words, on what the clients see of the reader (the bytes it took from each socket, whether it waits for room):
// - a frame within the allowance never waits for room; one that asks no more than its share (of the budget split
//   between every connection there was since it began) waits 3 s at most in all (and a verdict's quarter second,
//   less a tick): once it has waited 3 s, a sender holding more than its share gives way at its first
//   look;
// - frames that wait for room go in the order they began waiting: a frame not yet begun never takes shared room while
//   a frame that began waiting before it still waits with its place kept (one within its share, one begun within
//   its share, one beyond its share that has waited 3 s in all);
// - what all texts hold stays within the allowances and the shared budget, and every frame read whole is queued;
// - a connection whose frame is arriving is not closed for sending no "source".
// RC_PARAMS="max_success=N" runs more cases.
#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "PropertyCheck.h"
#include "SettleTakingTexts.h"
#include "TempRoot.h"
#include "TurnClock.h"
#include "VnxTestSupport.h"
#include "foundation/Env.h"
#include "foundation/ManualTimeSource.h"
#include "messaging/Comm.h"
#include "messaging/FramePace.h"
#include "messaging/ParseAllowance.h"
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
// A verdict comes less than a quarter second late (the reader's wait between two, the waiting frame's look, every
// 250 ms from a tick): a tick less at most.
constexpr int64_t kVerdictMs = 250 - kTickMs;
constexpr int64_t kNoSourceMs = 60000;
// The bytes a reader takes before its frame's first draw: the length and the text's "<VNX".
constexpr size_t kBeforeFirstDraw = 8;

VnxInputLimits Limits() {
  VnxInputLimits limits;
  limits.textsPerSender = 1024;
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

// One frame a client sends: bulk bytes at once, the rest at rate bytes a second, stopping for pauseMs once pauseAt
// bytes are out; rate 0 sends the bulk only. length counts the text, the 4 length bytes come before it.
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

// A value at a bound's edge or one unit either side of it.
rc::Gen<uint32_t> AroundEdge(std::vector<uint32_t> edges) {
  return rc::gen::exec([edges] {
    const uint32_t edge = *rc::gen::elementOf(edges);
    return edge + *rc::gen::element<uint32_t>(0, 1) - *rc::gen::element<uint32_t>(0, 1);
  });
}

// The frame lengths at the bounds: the allowance, each share of the budget (split 1 to 8 ways, on top of the
// allowance), the span's minimum of a frame held to a rate, one sender's most.
std::vector<uint32_t> LengthEdges() {
  const VnxInputLimits limits = Limits();
  std::vector<uint32_t> edges = {static_cast<uint32_t>(limits.allowanceBytes),
                                 static_cast<uint32_t>(Pace().minBytesPerSec * 10),
                                 static_cast<uint32_t>(limits.senderBytes)};
  for (uint32_t ways = 2; ways <= kMaxConnections; ++ways) {
    edges.push_back(static_cast<uint32_t>(limits.allowanceBytes + limits.sharedBytes / ways));
  }
  return edges;
}

rc::Gen<Frame> GenFrame() {
  return rc::gen::exec([] {
    Frame frame{};
    // Small requests, frames within any share, frames beyond it up to one sender's most, and each bound's edge.
    frame.length = *rc::gen::weightedOneOf<uint32_t>({{3, rc::gen::inRange<uint32_t>(40, 257)},
                                                      {4, rc::gen::inRange<uint32_t>(257, 16 * 1024)},
                                                      {3, rc::gen::inRange<uint32_t>(16 * 1024, 64 * 1024 - 1)},
                                                      {3, AroundEdge(LengthEdges())}});
    frame.bulk = *rc::gen::weightedOneOf<uint32_t>(
        {{3, rc::gen::inRange<uint32_t>(0, frame.length + 1)}, {1, rc::gen::just(frame.length)}});
    // Fast, around the floor of a frame that keeps others waiting, an honest slow link, around the floor of a frame
    // held to a rate, a trickle, nothing more.
    frame.rate = *rc::gen::weightedOneOf<uint32_t>(
        {{2, rc::gen::just<uint32_t>(64 * 1024)},
         {3, AroundEdge({static_cast<uint32_t>(Pace().crowdedBytesPerSec), 1100})},
         {2, rc::gen::element<uint32_t>(32, 20)},
         {1, AroundEdge({static_cast<uint32_t>(Pace().minBytesPerSec)})},
         {1, rc::gen::just<uint32_t>(0)}});
    frame.pauseAt = *rc::gen::inRange<uint32_t>(0, frame.length + 1);
    // Pauses around the hold and the rate's span, a tick either side.
    frame.pauseMs = *rc::gen::weightedOneOf<uint32_t>(
        {{3, rc::gen::just<uint32_t>(0)},
         {2, rc::gen::inRange<uint32_t>(0, 6001)},
         {1, rc::gen::exec([] {
            return *rc::gen::element<uint32_t>(kHoldMs, 10000) + *rc::gen::element<uint32_t>(0, 50, 100) - 50;
          })}});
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
       {4, rc::gen::map(rc::gen::weightedOneOf<uint32_t>(
                            {{4, rc::gen::inRange<uint32_t>(1, 120)},
                             {1, AroundEdge({static_cast<uint32_t>(kHoldMs / kTickMs)})}}),
                        [](uint32_t ticks) {
                          Event event{Event::kWait, {}};
                          event.ticks = ticks;
                          return event;
                        })}});
}

Event Arriving(std::vector<Frame> frames, uint32_t clients) {
  Event event{Event::kArrive, std::move(frames)};
  event.clients = clients;
  return event;
}

Event Waiting(uint32_t ticks) {
  Event event{Event::kWait, {}};
  event.ticks = ticks;
  return event;
}

// A wait that ends a scene: mostly past a hold begun within it (and its verdict), else anywhere up to there.
rc::Gen<uint32_t> AfterTheHold() {
  const uint32_t hold = static_cast<uint32_t>((kHoldMs + kVerdictMs) / kTickMs);
  return rc::gen::weightedOneOf<uint32_t>({{1, rc::gen::inRange<uint32_t>(1, hold)},
                                           {2, rc::gen::inRange<uint32_t>(hold, hold + 30)}});
}

// A scene of contention: a client begins a large frame while the budget is still its own and goes on slowly;
// clients come whose frames, begun and stalled, fill the budget (each frame around its share, holding more than the
// share left once one more comes, the rest coming at the floor of a frame that keeps others waiting or slower);
// then one more sends a small frame (around the allowance) or one within its share. What keeps frames waiting, in
// whose order, how long, and what gets in at once are then close to each bound. Two times in three the first
// frame's bulk fills the budget but for less than the last frame's share, which the last frame then asks (mostly
// exactly): it waits for room that only a sender holding more than its share giving way at the hold frees, while
// the stallers' rests go on past it.
rc::Gen<std::vector<Event>> GenScene() {
  return rc::gen::exec([] {
    const VnxInputLimits limits = Limits();
    const uint32_t allowance = static_cast<uint32_t>(limits.allowanceBytes);
    const uint32_t budget = static_cast<uint32_t>(limits.sharedBytes);
    const auto share = [allowance, budget](uint32_t holders) { return allowance + budget / holders; };
    const bool full = *rc::gen::inRange(0, 3) > 0;
    const uint32_t stallers = *rc::gen::inRange<uint32_t>(2, kMaxConnections - 1);
    const uint32_t around = share(stallers + 1);
    // Beyond the share left once two more hold some, with a rest that takes more than 3 s at the floor (more than
    // 5 s when the budget is filled: past the last frame's hold), when both fit.
    const uint32_t least = share(stallers + 2) + 256;
    const uint32_t tail = full ? 5 * 1024 + 512 : 3 * 1024 + 256;
    const uint32_t low = full ? std::max(around - around / 16, least + tail + 1024) : around - around / 16;
    const uint32_t length = *rc::gen::inRange<uint32_t>(low, std::max(around + around / 16, low + 1024));
    const uint32_t most = length > tail ? length - tail : length / 2;
    const uint32_t bulk = least < most ? *rc::gen::inRange<uint32_t>(least, most) : length * 7 / 8;
    uint32_t first = *rc::gen::inRange<uint32_t>(16 * 1024, 64 * 1024);
    uint32_t firstBulk = *rc::gen::inRange<uint32_t>(first / 4, first / 2);
    if (full) {
      // What the stallers' bulks leave, less a little less than the last frame's share, with 8 KiB to trickle.
      const uint32_t stalled = std::min(budget, stallers * (bulk - allowance));
      const uint32_t leave = share(stallers + 2) - allowance;
      if (budget - stalled > leave) {
        firstBulk = std::min<uint32_t>(budget - stalled - leave + allowance + *rc::gen::inRange<uint32_t>(1, 2048),
                                       56 * 1024 - 1);
        first = std::max(first, firstBulk + 8 * 1024);
      }
    }
    std::vector<Event> scene;
    scene.push_back(Arriving({{first, firstBulk, *rc::gen::element<uint32_t>(20, 32, 1100), 0, 0}}, 1));
    // A bulk comes as fast as its reader takes what the kernel holds: the budget is full once every bulk is in.
    const auto bulkIn = [](uint32_t bytes) { return static_cast<uint32_t>(bytes / kKernelBytes + 1); };
    scene.push_back(Waiting(full ? bulkIn(firstBulk) + *rc::gen::inRange<uint32_t>(0, 5)
                                 : *rc::gen::inRange<uint32_t>(1, 20)));
    scene.push_back(Arriving({{length, bulk, *rc::gen::element<uint32_t>(0, 20, 1023, 1024, 1024, 1025), 0, 0}},
                             stallers));
    // Filled, the last frame comes mostly once the stallers' bulks are in, else while they come: they then pass
    // its share after it began waiting.
    scene.push_back(Waiting(full ? *rc::gen::weightedOneOf<uint32_t>(
                                       {{2, rc::gen::just(bulkIn(bulk) + *rc::gen::inRange<uint32_t>(0, 5))},
                                        {1, rc::gen::inRange<uint32_t>(1, bulkIn(bulk))}})
                                 : *rc::gen::inRange<uint32_t>(1, 40)));
    // Around the allowance, small, or around the share of each of the connections then live; exactly that share
    // or just within it when the budget was filled for it.
    const uint32_t edge = share(stallers + 2);
    const uint32_t last =
        full ? *rc::gen::weightedOneOf<uint32_t>({{2, rc::gen::just(edge)},
                                                  {1, AroundEdge({edge})},
                                                  {1, rc::gen::inRange<uint32_t>(edge - 2048, edge + 1)}})
             : *rc::gen::weightedOneOf<uint32_t>({{1, AroundEdge({allowance})},
                                                  {1, rc::gen::inRange<uint32_t>(257, 4096)},
                                                  {1, AroundEdge({edge})}});
    scene.push_back(Arriving({{last, last, 65536, 0, 0}}, 1));
    scene.push_back(Waiting(*AfterTheHold()));
    return scene;
  });
}

// A scene of frames begun together: clients arrive at once, each beginning a large frame while within its share with
// a bulk within the share left once one more comes, the rest (more than the room left) trickling; the room each
// keeps for its rest then holds others out. One more sends a frame within its share, at once or slowly.
rc::Gen<std::vector<Event>> GenTogether() {
  return rc::gen::exec([] {
    const VnxInputLimits limits = Limits();
    std::vector<Event> scene;
    const uint32_t clients = *rc::gen::inRange<uint32_t>(3, kMaxConnections);
    const uint32_t share = static_cast<uint32_t>(limits.allowanceBytes + limits.sharedBytes / (clients + 1));
    const uint32_t length = *rc::gen::inRange<uint32_t>(2 * share, 64 * 1024);
    const uint32_t bulk = *rc::gen::inRange<uint32_t>(share / 2, share + 1);
    scene.push_back(Arriving({{length, bulk, *rc::gen::element<uint32_t>(20, 32), 0, 0}}, clients));
    scene.push_back(Waiting(*rc::gen::inRange<uint32_t>(1, 120)));
    const uint32_t last = *rc::gen::inRange<uint32_t>(static_cast<uint32_t>(limits.allowanceBytes) + 1, 4096);
    scene.push_back(Arriving({{last, 0, *rc::gen::element<uint32_t>(32, 1100, 65536), 0, 0}}, 1));
    scene.push_back(Waiting(*AfterTheHold()));
    return scene;
  });
}

// What happens, in turn: single events and scenes. Half the runs open with a scene, where its connections are the
// only ones: the shares it draws at their edges are then the shares the queues and the checks count.
rc::Gen<std::vector<Event>> GenEvents() {
  return rc::gen::exec([] {
    std::vector<Event> events = *rc::gen::weightedOneOf<std::vector<Event>>(
        {{2, rc::gen::just(std::vector<Event>{})}, {1, GenScene()}, {1, GenTogether()}});
    const auto chunks = *rc::gen::container<std::vector<std::vector<Event>>>(rc::gen::weightedOneOf<std::vector<Event>>(
        {{12, rc::gen::map(GenEvent(), [](Event event) { return std::vector<Event>{std::move(event)}; })},
         {1, GenScene()},
         {1, GenTogether()}}));
    for (const auto& chunk : chunks) events.insert(events.end(), chunk.begin(), chunk.end());
    return events;
  });
}

// A frame of length bytes of text that names its connection, its length first; every one parses.
std::string FrameBytes(size_t length) {
  const std::string open = "<VNX source=\"c\"><J d=\"";
  const std::string close = "\" /></VNX>";
  std::string bytes = VnxLengthBytes(static_cast<uint32_t>(length));
  if (length < open.size() + close.size()) return bytes + "<VNX" + std::string(length - 6, ' ') + "/>";
  return bytes + open + std::string(length - open.size() - close.size(), 'x') + close;
}

// A connection: its client's frames and the real connection whose receive thread reads them, and what the test saw of
// that thread at the last tick.
struct Connection {
  uint64_t id = 0;
  int fds[2] = {-1, -1};  // the connection's end, the client's end
  std::unique_ptr<Comm> comm;
  size_t turn = 0;
  std::vector<Frame> frames;
  std::vector<uint64_t> ends;  // where each frame ends on the wire
  const std::string* wire = nullptr;  // the frame being sent, its length first
  // The client.
  size_t sending = 0;     // the frame being sent
  size_t sent = 0;        // of that frame, into the kernel
  int64_t sendingMs = 0;  // since the client began sending it
  bool clientGone = false;
  uint64_t written = 0;
  size_t unread = 0;  // in the kernel, as at the last look and since sent
  // What the reader did: bytes taken from the socket, and its frame under way.
  uint64_t consumed = 0;
  size_t frame = 0;           // the frame it reads (frames read whole before it)
  bool firstGranted = false;  // that frame's first draw is charged
  bool beganWithinShare = false;
  size_t liveSeen = 0;        // the most connections live while its first draw waited
  size_t liveMost = 0;        // the most connections live since the frame before it ended
  size_t queued = 0;          // texts the processing loop took from it
  // Its wait for room: since when, at which byte, and the frame's earlier waits.
  bool waiting = false;
  int64_t drawSinceNs = 0;
  uint64_t drawAt = 0;
  int64_t frameWaitedNs = 0;
  int64_t waitEndedNs = -1;  // when its last wait was seen ended
  // The frame of that wait had waited the hold in all, asking no more than its share, from before that instant.
  bool endedPastHold = false;
  bool closed = false;  // by the test (the service) or seen dead

  size_t Length() const { return frames[frame].length; }
  // Asks no more than its share however many connections there were since it began (its share of the budget split
  // between them all at most): the queues count no more.
  bool WithinShare() const {
    return Length() <= Limits().allowanceBytes + Limits().sharedBytes / std::max<size_t>(liveMost, 1);
  }
  uint64_t FrameStart() const { return frame == 0 ? 0 : ends[frame - 1]; }
  int64_t WaitedNs(int64_t nowNs) const { return frameWaitedNs + (waiting ? nowNs - drawSinceNs : 0); }
};

class Simulation {
 public:
  explicit Simulation(int64_t devicePace)
      : devicePace_(devicePace), queues_(Limits()), parses_(ParseAllowanceLimits{1u << 24, 1u << 24, 1u << 20}) {
    clock_.SetWorld([this] { return World(); });
  }
  ~Simulation() {
    for (auto& c : connections_) c->comm->Close();
    clock_.Join();
    for (auto& c : connections_) {
      c->comm.reset();
      if (c->fds[1] >= 0) close(c->fds[1]);
    }
  }

  void Apply(const Event& event) {
    switch (event.kind) {
      case Event::kArrive:
        for (uint32_t i = 0; i < event.clients && Live() < kMaxConnections; ++i) Arrive(event.frames);
        Settle();
        break;
      case Event::kLeave: {
        std::vector<Connection*> staying;
        for (auto& c : connections_)
          if (!c->closed && !c->clientGone) staying.push_back(c.get());
        if (!staying.empty()) {
          Connection& c = *staying[event.who % staying.size()];
          c.clientGone = true;
          shutdown(c.fds[1], SHUT_WR);
        }
        break;
      }
      case Event::kWait:
        for (uint32_t left = event.ticks; left > 0;) left -= Tick(left);
        break;
    }
  }

 private:
  int64_t NowNs() { return clock_.MonotonicNs(); }
  size_t Live() const {
    size_t live = 0;
    for (const auto& c : connections_) live += c->closed ? 0 : 1;
    return live;
  }
  static size_t Unread(const Connection& c) {
    int unread = 0;
    return ioctl(c.fds[0], FIONREAD, &unread) == 0 && unread > 0 ? static_cast<size_t>(unread) : 0;
  }
  // What the receive threads change for one another: the room charged, the frames waiting, the connections closed.
  uint64_t World() {
    uint64_t world = queues_.ChargedBytes() * 1000003u + queues_.Waiting();
    for (const auto& c : connections_) world = world * 3u + (c->comm->IsAlive() ? 1 : 0);
    return world;
  }

  void Arrive(const std::vector<Frame>& frames) {
    connections_.emplace_back(new Connection);
    Connection& c = *connections_.back();
    c.id = nextId_++;
    c.frames = frames;
    uint64_t end = 0;
    for (const Frame& frame : frames) c.ends.push_back(end += frame.length + 4);
    RC_ASSERT(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, c.fds) == 0);
    Comm::Params params;
    params.socket = c.fds[0];
    params.id = c.id;
    params.peerAddress = "127.0.0.1";
    params.input = &queues_;
    params.framePace = Pace();
    params.frameGrowthBytes = kStep;
    params.parses = &parses_;
    c.comm.reset(new Comm(params));
    Comm* comm = c.comm.get();
    c.turn = clock_.Spawn([comm] { comm->Receive(); });
  }

  // Moves the clocks by ticks at most, as many one at a time would, skipping those at which nothing happens (no
  // client sends, no wait of a receive thread ends, no connection turns silent); how many it moved.
  uint32_t Tick(uint32_t most) {
    uint32_t ticks = most;
    const int64_t next = clock_.NextDeadlineNs() - NowNs();
    if (next < static_cast<int64_t>(ticks) * kTickMs * kMsNs) {
      ticks = static_cast<uint32_t>((next + kTickMs * kMsNs - 1) / (kTickMs * kMsNs));
    }
    for (auto& c : connections_) {
      ticks = std::min(ticks, TicksToSend(*c, ticks));
      if (!c->closed && !c->comm->Named()) {
        const int64_t silentNs = c->comm->CreatedNs() + kNoSourceMs * kMsNs - device_.MonotonicNs();
        const int64_t step = kTickMs * devicePace_ * kMsNs;
        ticks = std::min<int64_t>(ticks, std::max<int64_t>((silentNs + step - 1) / step, 1));
      }
    }
    ticks = std::max<uint32_t>(ticks, 1);
    clock_.AdvanceMs(kTickMs * ticks);
    device_.AdvanceMs(kTickMs * devicePace_ * ticks);
    for (auto& c : connections_) Send(*c, ticks);
    Settle();
    for (auto& c : connections_) CloseIfSilent(*c);
    return ticks;
  }

  // The receive threads run until all wait, the processing loop taking each text as it comes; then what they did is
  // looked at and checked.
  void Settle() {
    liveBefore_ = Live();
    SettleTakingTexts(clock_, queues_, [this](const VnxInputQueues::Taken& taken) {
      for (auto& c : connections_) c->queued += c->id == taken.sender ? 1 : 0;
    });
    firstGrants_.clear();
    for (auto& c : connections_) Observe(*c);
    CheckOrder();
    for (auto& c : connections_) CheckWait(*c);
    CheckGivingWay();
    RC_ASSERT(queues_.ChargedBytes() <= Live() * Limits().allowanceBytes + Limits().sharedBytes);
  }

  // The frames' bytes, made once per length: a flood sends the same frame again and again.
  const std::string& Bytes(size_t length) {
    std::string& bytes = frameBytes_[length];
    if (bytes.empty()) bytes = FrameBytes(length);
    return bytes;
  }

  // How much of its frame the client has sent sendingMs after it began: bulk at once, then at its rate, pausing.
  static uint64_t DueBytes(const Frame& frame, int64_t sendingMs) {
    int64_t pacedMs = sendingMs;
    const size_t pauseAt = std::max<size_t>(frame.pauseAt, frame.bulk);
    if (frame.pauseMs > 0 && frame.rate > 0) {
      const int64_t pauseFromMs = static_cast<int64_t>(pauseAt - frame.bulk) * 1000 / frame.rate;
      if (pacedMs > pauseFromMs) pacedMs = std::max(pauseFromMs, pacedMs - static_cast<int64_t>(frame.pauseMs));
    }
    const uint64_t paced = static_cast<uint64_t>(frame.rate) * static_cast<uint64_t>(pacedMs) / 1000;
    return std::min<uint64_t>(4 + frame.bulk + paced, frame.length + 4);
  }

  // Ticks from now until the client will have a byte to send that the kernel takes, at most limit.
  uint32_t TicksToSend(const Connection& c, uint32_t limit) const {
    if (c.closed || c.clientGone || c.sending >= c.frames.size()) return limit;
    if (c.unread >= kKernelBytes) return limit;  // until its reader takes bytes, at one of its waits' ends
    const Frame& frame = c.frames[c.sending];
    for (uint32_t ticks = 1; ticks < limit; ++ticks) {
      if (DueBytes(frame, c.sendingMs + ticks * kTickMs) > c.sent) return ticks;
    }
    return limit;
  }

  // The client moves its frame's bytes into the kernel as its pace allows and the kernel takes them.
  void Send(Connection& c, uint32_t ticks) {
    if (c.closed || c.clientGone || c.sending >= c.frames.size()) return;
    const Frame& frame = c.frames[c.sending];
    const size_t length = frame.length + 4;
    c.sendingMs += ticks * kTickMs;
    const uint64_t due = DueBytes(frame, c.sendingMs);
    const size_t room = c.unread < kKernelBytes ? kKernelBytes - c.unread : 0;
    const size_t moved = std::min<size_t>(due > c.sent ? due - c.sent : 0, room);
    if (moved > 0) {
      if (c.sent == 0) c.wire = &Bytes(frame.length);
      const ssize_t put = send(c.fds[1], c.wire->data() + c.sent, moved, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (put <= 0) return;
      c.sent += static_cast<size_t>(put);
      c.written += static_cast<uint64_t>(put);
      c.unread += static_cast<size_t>(put);
    }
    if (c.sent == length) {
      ++c.sending;
      c.sent = 0;
      c.sendingMs = 0;
    }
  }

  // What the reader did since the last look: the bytes it took tell where it is in its frames, a wait on the clock's
  // condition that it waits for room.
  void Observe(Connection& c) {
    if (c.closed) return;
    if (!c.comm->IsAlive()) {
      c.closed = true;
      c.waiting = false;
      return;
    }
    const int64_t now = NowNs();
    c.unread = Unread(c);
    const uint64_t consumed = c.written - c.unread;
    const bool waiting = clock_.WaitsOnCondition(c.turn);
    // The same wait goes on while it waits at the same byte; else the last one ended now, and a new one began now.
    const bool sameWait = c.waiting && waiting && consumed == c.drawAt;
    c.liveMost = std::max(c.liveMost, liveBefore_);
    if (c.waiting && !sameWait) {
      c.waitEndedNs = now;
      c.frameWaitedNs += now - c.drawSinceNs;
      c.endedPastHold = c.WithinShare() && c.drawSinceNs < now && c.frameWaitedNs >= kHoldMs * kMsNs;
      CheckWaited(c, c.frameWaitedNs);
    }
    // When the first draw of its frame began waiting: seen waiting before, or now.
    int64_t firstSinceNs = c.waiting && !c.firstGranted ? c.drawSinceNs : now;
    // Whole frames it read: a new frame's waits count afresh.
    while (c.frame < c.frames.size() && consumed >= c.ends[c.frame]) {
      if (!c.firstGranted) Granted(c, firstSinceNs);
      ++c.frame;
      c.firstGranted = false;
      c.frameWaitedNs = 0;
      c.liveSeen = 0;
      c.liveMost = liveBefore_;
      firstSinceNs = now;
    }
    if (c.frame < c.frames.size()) {
      const uint64_t into = consumed - c.FrameStart();
      // Past its length and header it has drawn; at them, it waits for its first draw or has it.
      const bool drew = into > kBeforeFirstDraw || (into == kBeforeFirstDraw && !waiting);
      if (!c.firstGranted && drew) Granted(c, firstSinceNs);
      if (!c.firstGranted && waiting) c.liveSeen = std::max(c.liveSeen, liveBefore_);
    }
    if (waiting && !sameWait) {
      c.drawSinceNs = now;
      c.drawAt = consumed;
    }
    c.waiting = waiting;
    c.consumed = consumed;
    // Every frame read whole has been queued (and taken).
    RC_ASSERT(c.queued == c.frame);
  }

  // The reader's frame has its first room: begun within its share when it fits the budget split between every
  // connection there was while it waited.
  void Granted(Connection& c, int64_t drawSinceNs) {
    c.firstGranted = true;
    const size_t live = std::max<size_t>(std::max(c.liveSeen, liveBefore_), 1);
    c.beganWithinShare = c.Length() <= Limits().allowanceBytes + Limits().sharedBytes / live;
    if (c.Length() > Limits().allowanceBytes) firstGrants_.push_back(FirstGrant{c.id, drawSinceNs});
  }

  // Whether the frame c waits with keeps its place from frames that begin waiting after it: one within its share,
  // one begun within its share, one beyond its share that has waited the hold in all.
  bool KeepsPlace(const Connection& c, int64_t nowNs) const {
    if (c.WithinShare()) return true;
    if (!c.firstGranted) return false;
    return c.beganWithinShare || c.WaitedNs(nowNs) >= kHoldMs * kMsNs;
  }

  // A frame not yet begun never takes shared room while a frame whose place is kept, and that began waiting before
  // it, still waits.
  void CheckOrder() {
    const int64_t now = NowNs();
    for (const FirstGrant& grant : firstGrants_) {
      for (auto& c : connections_) {
        if (c->id == grant.id || c->closed || !c->waiting || c->drawSinceNs >= grant.drawSinceNs) continue;
        if (!KeepsPlace(*c, now)) continue;
        RC_LOG() << "#" << grant.id << " began a frame that waited since " << grant.drawSinceNs / kMsNs
                 << " ms while #" << c->id << " waits since " << c->drawSinceNs / kMsNs << " ms ("
                 << c->Length() << " B, " << c->WaitedNs(now) / kMsNs << " ms in all)\n";
        RC_ASSERT(false);
      }
    }
  }

  // A frame that asks no more than its share waits for room 3 s at most in all: checked while it waits and when a
  // wait of it ends.
  void CheckWait(const Connection& c) {
    if (!c.closed && c.waiting) CheckWaited(c, c.WaitedNs(NowNs()));
  }
  void CheckWaited(const Connection& c, int64_t waitedNs) {
    // A short request always gets in: a frame within the allowance never waits (the sender's earlier texts are
    // taken as they come).
    RC_ASSERT(c.Length() > Limits().allowanceBytes || waitedNs == 0);
    if (!c.WithinShare()) return;
    RC_ASSERT(waitedNs <= (kHoldMs + kVerdictMs) * kMsNs);
  }

  // Once a frame within its share has waited the hold in all, a sender that holds more than its share while others
  // wait (as the queues count it) gives way at its first look: none that looked at this instant goes on. A frame
  // that begins waiting again at this instant, past the hold, may have begun after they looked: unless its last
  // wait ended now too (the hold reached now), they are judged at their next look.
  void CheckGivingWay() {
    const int64_t now = NowNs();
    bool holdSpent = false;
    for (auto& c : connections_) {
      holdSpent = holdSpent || (!c->closed && c->waiting && c->WithinShare() &&
                                c->WaitedNs(now) >= kHoldMs * kMsNs && (c->drawSinceNs < now || c->waitEndedNs == now));
      // Let in at this instant, when its hold was reached: whoever looked at it gives way all the same.
      holdSpent = holdSpent || (c->waitEndedNs == now && c->endedPastHold);
    }
    if (!holdSpent) return;
    for (auto& c : connections_) {
      if (c->closed || !c->comm->IsAlive() || clock_.LastTurnNs(c->turn) != now || !queues_.Crowding(c->id)) continue;
      RC_LOG() << "#" << c->id << " looked and went on while a frame within its share had waited the hold\n";
      RC_ASSERT(false);
    }
  }

  // The service closes a connection that sent no "source" in time; never one whose frame is arriving.
  void CloseIfSilent(Connection& c) {
    if (c.closed) return;
    const int64_t oldest = device_.MonotonicNs() - kNoSourceMs * kMsNs;
    if (!XmlTcpService::Silent(c.comm->Named(), c.comm->FrameUnderWay(), c.comm->CreatedNs(), oldest)) return;
    const bool arriving = c.unread > 0 || (c.frame < c.frames.size() && c.consumed > c.FrameStart());
    RC_ASSERT(!arriving);
    c.comm->Close();
  }

  struct FirstGrant {
    uint64_t id;
    int64_t drawSinceNs;
  };

  int64_t devicePace_;
  TurnClock clock_;
  ManualTimeSource device_;
  ScopedClock deviceClock_{&device_};
  ScopedKernelClock kernelClock_{&clock_};
  VnxInputQueues queues_;
  ParseAllowance parses_;
  std::vector<std::unique_ptr<Connection>> connections_;
  uint64_t nextId_ = 1;
  std::vector<FirstGrant> firstGrants_;  // this tick's first grants of frames that take shared room
  std::map<size_t, std::string> frameBytes_;
  size_t liveBefore_ = 0;                // connections live when the last settle began: the most during it
};

}  // namespace sharing

TEST(InputSharingProperty, FramesWaitInOrderAndAtMostTheHoldWhileConnectionsComeSendAndGo) {
  CheckProperty(250, [] {
    const int64_t devicePace = *rc::gen::element<int64_t>(1, 4);
    const auto events = *sharing::GenEvents();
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
        Arrive({{28159, 15012, 1100, 19889, 0}, {257, 0, 65536, 0, 0}, {257, 0, 65536, 0, 0}, {40, 0, 32, 0, 0}},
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
        Arrive({{40, 0, 65536, 0, 0}, {29772, 22270, 1088, 0, 0}}, 4), WaitMs(700)}},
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
       {Arrive({{21663, 15785, 20, 0, 0}, {40, 0, 65536, 0, 0}, {16384, 0, 20, 0, 0}}, 5), WaitMs(1600),
        Arrive({{52239, 0, 1100, 2, 0}, {52239, 0, 1100, 2, 0}, {16384, 0, 20, 0, 0}, {16384, 0, 20, 0, 0}}),
        Arrive({{257, 0, 32, 2, 0}}), WaitMs(3350)}},
      {"a large new frame ahead of a small one, beside seven silent frames", 1,
       {Arrive({{257, 0, 1100, 0, 0}, {24351, 18673, 0, 0, 0}, {257, 0, 1100, 0, 0}, {257, 0, 1100, 0, 0}}, 8),
        Leave(0), WaitMs(2550), WaitMs(5300), WaitMs(2950),
        Arrive({{37964, 0, 32, 0, 0}, {16384, 0, 0, 0, 0}, {16384, 0, 65536, 0, 0}}),
        Arrive({{257, 0, 20, 0, 0}, {257, 0, 20, 0, 0}}), WaitMs(3350)}},
      {"a large new frame ahead of a small one, beside six stopped frames", 1,
       {Arrive({{16424, 11682, 0, 0, 0}, {40, 0, 1100, 0, 0}, {40, 0, 1100, 0, 0}, {16384, 0, 20, 0, 0}}, 6),
        WaitMs(250), Arrive({{61237, 0, 1100, 2, 0}, {16384, 0, 20, 0, 0}}),
        Arrive({{257, 1, 0, 0, 0}, {257, 1, 0, 0, 0}}), WaitMs(3350)}},
      // Room the rests of frames within their share will need, kept from a frame that began within its own and
      // keeps its place, let a later frame pass it.
      {"a frame begun within its share, then a frame under way within its own, then newcomers", 1,
       {Arrive({{16384, 0, 65536, 0, 0}, {28864, 1519, 32, 0, 0}}), Arrive({{6722, 1, 0, 0, 0}}), WaitMs(450),
        Arrive({{33218, 0, 65536, 0, 0}, {257, 0, 65536, 66, 0}}, 5), WaitMs(900)}},
      // A frame begun beyond its share waited for as long as three clients sent frames within theirs back to back:
      // the room their frames under way would still draw was kept from it at every turn.
      {"a frame begun beside two trickling ones, then three clients sending frames within their share back to back", 1,
       {Arrive({{16384, 12000, 20, 0, 0}}, 2), WaitMs(100), Arrive({{64000, 2048, 65536, 0, 0}}), WaitMs(50),
        Arrive(std::vector<sharing::Frame>(40, sharing::Frame{20000, 20000, 65536, 0, 0}), 3), WaitMs(10000)}},
      // A frame that began beyond its share kept no place however long it waited: frames within their share that
      // began waiting after it went first, for as long as they came.
      {"five large frames begun beyond their share, then a small one", 4,
       {Arrive({{16384, 4, 0, 0, 0}}), Arrive({{41490, 17967, 1025, 0, 0}, {41490, 17967, 1025, 0, 0}}, 5),
        WaitMs(3250), Arrive({{257, 0, 20, 0, 0}}), WaitMs(200)}},
      // Stallers holding more than their share looked at the instant a trickling frame within its share reached the
      // hold, after a staller that gave way let it in and before it waited for its next bytes' room: they went on.
      {"two trickling frames within their share beside seven stallers, looking at the instant of the hold", 4,
       {Arrive({{20302, 15183, 1099, 0, 0}, {20302, 15183, 1099, 0, 0}}, 7),
        Arrive({{13099, 0, 32, 52, 0}, {13099, 0, 32, 52, 0}}, 2), WaitMs(4650)}},
      // A frame within its share, past its hold in all, began waiting again at the instant the stallers looked:
      // whether they looked before it began cannot be told, so they are judged at their next look.
      {"a frame within its share past its hold beginning to wait again beside six stallers", 1,
       {Arrive({{257, 257, 1024, 0, 10050}, {257, 257, 1024, 0, 10050}, {32123, 19275, 1025, 0, 0},
                {32123, 19275, 1025, 0, 0}, {257, 0, 20, 0, 0}}, 6),
        WaitMs(2400), WaitMs(3000), WaitMs(2750), Arrive({{4621, 0, 1100, 5, 205}}), WaitMs(4050)}},
      // A staller reading at the instant a frame within its share was let in, that frame's hold reached just then
      // (another staller, waiting for room, gave way to it), went on with a hold a millisecond long.
      {"a frame within its share let in at the instant of its hold, beside four stallers", 4,
       {Arrive({{65535, 26938, 1023, 0, 3050}}, 4), WaitMs(3550), WaitMs(2050), Arrive({{257, 0, 32, 0, 0}}),
        WaitMs(3150)}},
      // A frame asking exactly its share (the budget split five ways) counted as asking more: the stallers did not
      // give way to it, and it waited 3.25 s.
      {"a frame asking exactly its share beside a trickle and three stallers", 4,
       {Arrive({{21681, 5420, 1100, 0, 0}}), WaitMs(50), Arrive({{32495, 27811, 1024, 0, 0}}, 3), WaitMs(350),
        Arrive({{26470, 26470, 65536, 0, 0}}), WaitMs(600), WaitMs(3150)}},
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
