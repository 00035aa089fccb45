// Which connection makes room for a newcomer when every slot is taken: one host's many connections never keep
// another host out, and no host takes another's slots below its share. The choice alone over given tables, and
// over random arrivals on real connections, each told to the choice as the service tells it.
#include "messaging/SlotSharing.h"

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "PropertyCheck.h"
#include "SettleTakingTexts.h"
#include "TempRoot.h"
#include "TurnClock.h"
#include "VnxTestSupport.h"
#include "messaging/Comm.h"
#include "messaging/ParseAllowance.h"
#include "messaging/XmlTcpService.h"

namespace {

// kind: 'u' sent no source, 'i' named and idle, 'b' named and busy; t: when it was accepted.
SlotHolder H(const char* address, char kind, int64_t t) {
  SlotHolder holder;
  holder.address = address;
  holder.named = kind != 'u';
  holder.idle = kind != 'b';
  holder.createdNs = t;
  return holder;
}

constexpr size_t kNone = SlotSharing::kNone;
// How young a connection counts as named (kernel clock): the service's first second.
const int64_t kSettlingNs = XmlTcpServiceParams().settlingMs * 1000000LL;

TEST(SlotSharing, ChoosesFromTheAddressHoldingTheMostAndKeepsEachAddressItsShare) {
  struct Case {
    const char* what;
    std::vector<SlotHolder> holders;
    const char* newcomer;
    size_t expected;
  };
  const std::vector<Case> cases = {
      {"one host holds every slot: its oldest idle one goes",
       {H("A", 'i', 3), H("A", 'i', 1), H("A", 'i', 2)}, "B", 1},
      {"one that sent no source goes before older named ones",
       {H("A", 'i', 1), H("A", 'u', 5), H("A", 'i', 2)}, "B", 1},
      {"an idle one goes before older busy ones",
       {H("A", 'b', 1), H("A", 'i', 4), H("A", 'b', 2)}, "B", 1},
      {"all busy: the oldest goes, so busy connections keep nobody out",
       {H("A", 'b', 3), H("A", 'b', 1), H("A", 'b', 2)}, "B", 1},
      {"a newcomer of the host holding every slot is refused",
       {H("A", 'i', 1), H("A", 'i', 2), H("A", 'i', 3)}, "A", kNone},
      {"it replaces its own oldest connection that sent no source",
       {H("A", 'i', 1), H("A", 'u', 3), H("A", 'u', 2)}, "A", 2},
      {"the address holding the most gives way, not an older connection elsewhere",
       {H("A", 'i', 1), H("B", 'i', 2), H("B", 'i', 3), H("B", 'i', 4)}, "C", 1},
      {"two more than the newcomer's: the swap leaves them even",
       {H("A", 'i', 1), H("A", 'i', 2), H("A", 'i', 3), H("B", 'i', 4)}, "B", 0},
      {"one more only: a swap would turn the shares round, so nobody goes",
       {H("A", 'i', 1), H("A", 'i', 2), H("B", 'i', 3)}, "B", kNone},
      {"another address's silent connection is not taken below its share",
       {H("A", 'i', 1), H("A", 'i', 2), H("B", 'u', 3)}, "A", kNone},
      {"below another's share its own silent one makes room",
       {H("A", 'i', 1), H("A", 'i', 2), H("B", 'u', 3)}, "B", 2},
      {"an address past its share pays before the newcomer's own silent one",
       {H("A", 'i', 5), H("A", 'i', 6), H("A", 'i', 7), H("B", 'u', 1)}, "B", 0},
      {"addresses holding as many: the one that came last gives way, its oldest idle one first",
       {H("A", 'b', 1), H("A", 'b', 2), H("B", 'i', 5), H("B", 'b', 6)}, "C", 2},
      {"addresses holding as many: the host connected longest keeps its idle connections",
       {H("A", 'i', 1), H("A", 'i', 2), H("B", 'b', 3), H("B", 'b', 4), H("C", 'b', 5), H("C", 'b', 6)}, "D", 4},
      // Before, the address whose newest connection came last gave way: A, whose poller had just come back, lost
      // its listener, the connection held longest of all.
      {"addresses holding as many: the one whose oldest connection is newest gives way, busy or not",
       {H("A", 'i', 1), H("A", 'i', 7), H("B", 'b', 3), H("B", 'b', 4)}, "C", 2},
      {"a host whose poller came back keeps its listener",
       {H("A", 'i', 1), H("B", 'i', 2), H("B", 'i', 3), H("A", 'i', 7)}, "C", 1},
      // The property's shrunk schedule on the choice before: four slots, A B B A arriving at one instant, then C.
      {"connections accepted at the same time: the later listed is the newer",
       {H("A", 'u', 0), H("B", 'u', 0), H("B", 'u', 0), H("A", 'u', 0)}, "C", 1},
      {"addresses holding as many: one that sent no source goes first wherever it is",
       {H("A", 'u', 1), H("A", 'i', 2), H("B", 'b', 3), H("B", 'b', 4)}, "C", 0},
      {"every address at one: the newcomer waits",
       {H("A", 'i', 1), H("B", 'i', 2), H("C", 'i', 3)}, "D", kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SlotSharing::ChooseRoomMaker(c.holders, c.newcomer), c.expected);
  }
}

TEST(SlotSharing, AFullLineGivesTheNewestPlaceOfAHostHoldingTwoMoreElseRefusesTheNewcomer) {
  struct Case {
    const char* what;
    std::vector<std::string> waiting;  // in the order they came
    const char* newcomer;
    size_t expected;
  };
  const std::vector<Case> cases = {
      {"one host holds every place: its newest gives way", {"A", "A", "A"}, "B", 2},
      {"a host holding its share of the line and of the connections is refused", {"A", "A", "A"}, "A", kNone},
      {"one more only: nobody gives way", {"A", "A", "B"}, "B", kNone},
      {"two more: the swap leaves them even", {"A", "A", "A", "B"}, "B", 2},
      {"the host holding the most gives way", {"A", "A", "B", "B", "B"}, "C", 4},
      {"hosts holding as many: the one whose newest came last", {"A", "B", "B", "A"}, "C", 3},
      {"the newest of the host, wherever it is", {"A", "A", "B", "C"}, "D", 1},
      {"every host at one: the newcomer is refused", {"A", "B", "C"}, "D", kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SlotSharing::ChoosePlaceGiver(c.waiting, c.newcomer), c.expected);
  }
}

// However often two hosts come back for slots, each ends with half of them and no connection is closed for ever.
TEST(SlotSharing, TwoHostsComingBackSettleAtEvenSharesWithoutChurn) {
  std::vector<SlotHolder> holders;
  for (int t = 0; t < 8; ++t) holders.push_back(H("A", 'i', t));
  int64_t now = 8;
  size_t closed = 0;
  for (int round = 0; round < 20; ++round) {
    const char* newcomer = round % 2 == 0 ? "B" : "A";
    const size_t chosen = SlotSharing::ChooseRoomMaker(holders, newcomer);
    if (chosen == kNone) continue;
    ++closed;
    holders[chosen] = H(newcomer, 'i', now++);
  }
  size_t fromB = 0;
  for (const SlotHolder& holder : holders) fromB += holder.address == "B" ? 1 : 0;
  EXPECT_EQ(fromB, 4u);
  EXPECT_EQ(closed, 4u);
}

// ---- the promise over random schedules ----

// What the outside world does to a full table: a client of a host connects (or one comes back at once, as a poller
// does), one leaves, sends a frame that names it (or one whose "source" names nothing), begins a frame and stops
// (busy until it sends the rest), is sent a text it has not taken yet (busy until it does), ends what keeps it
// busy, or time passes on the device's clock (often none: arrivals at the same time) or on the kernel's (a step
// just short of, at or just past the first second, so connections are found on both sides of it and at its edge).
struct Step {
  enum Kind { kArrive, kComeBack, kLeave, kName, kBlankName, kBegin, kAnswer, kIdle, kTick, kKernelTick };
  Kind kind;
  size_t host;       // kArrive: which host
  size_t which;      // the others: which live connection, modulo their number
  int64_t ns;        // kTick
  int64_t kernelNs;  // kKernelTick
};

std::ostream& operator<<(std::ostream& out, const Step& step) {
  static const char* const kNames[] = {"arrive", "come back", "leave", "name", "blank name", "begin a frame",
                                       "answer", "idle", "tick", "kernel tick"};
  out << kNames[step.kind];
  if (step.kind == Step::kArrive) out << " host " << step.host;
  if (step.kind == Step::kTick) out << " " << step.ns << " ns";
  if (step.kind == Step::kKernelTick) out << " " << step.kernelNs << " ns";
  if (step.kind != Step::kArrive && step.kind != Step::kTick && step.kind != Step::kKernelTick) {
    out << " #" << step.which;
  }
  return out;
}

rc::Gen<Step> Steps(size_t hosts) {
  return rc::gen::map(
      rc::gen::tuple(rc::gen::weightedElement<Step::Kind>({{8, Step::kArrive},
                                                          {2, Step::kComeBack},
                                                          {3, Step::kLeave},
                                                          {4, Step::kName},
                                                          {1, Step::kBlankName},
                                                          {1, Step::kBegin},
                                                          {1, Step::kAnswer},
                                                          {2, Step::kIdle},
                                                          {3, Step::kTick},
                                                          {3, Step::kKernelTick}}),
                     rc::gen::inRange<size_t>(0, hosts), rc::gen::inRange<size_t>(0, 64),
                     rc::gen::weightedElement<int64_t>({{3, 0}, {2, 1}, {1, 1000}}),
                     rc::gen::weightedElement<int64_t>(
                         {{2, 1}, {1, kSettlingNs - 1}, {2, kSettlingNs}, {1, kSettlingNs + 1}})),
      [](const std::tuple<Step::Kind, size_t, size_t, int64_t, int64_t>& drawn) {
        return Step{std::get<0>(drawn), std::get<1>(drawn), std::get<2>(drawn), std::get<3>(drawn),
                    std::get<4>(drawn)};
      });
}

// The service's table as it keeps it: live connections in the order they were accepted, each a real connection whose
// receive thread reads what its client sends (taking turns on the link's clock; a processing loop takes every text
// as it comes), each newcomer to a full table admitted once the one chosen among the holders the service tells
// SlotSharing of (XmlTcpService::SlotHolders) is closed, or refused. Every choice is checked against the promises
// in docs/BOUNDS.md's words, on what the clients did.
class SlotTable {
 public:
  explicit SlotTable(size_t slots) : slots_(slots), parses_(ParseAllowanceLimits{1u << 20, 1u << 20, 1u << 16}) {
    clock_.SetWorld([this] { return queues_.ChargedBytes(); });
  }
  ~SlotTable() {
    for (Held& held : live_) {
      held.comm->Close();
      close(held.fds[1]);
    }
    // Every receive thread ends before its connection goes.
    clock_.Join();
  }

  void Apply(const Step& step) {
    Held* held = live_.empty() ? nullptr : &live_[step.which % live_.size()];
    switch (step.kind) {
      case Step::kArrive:
        Arrive(Host(step.host));
        break;
      case Step::kComeBack:
        if (held != nullptr) {
          const std::string address = held->address;
          Leave(held);
          Arrive(address);
        }
        break;
      case Step::kLeave:
        if (held != nullptr) Leave(held);
        break;
      case Step::kName:
      case Step::kBlankName:
        if (held != nullptr) {
          // A frame begun before goes out whole first.
          if (held->partial) Send(*held, rest_);
          held->partial = false;
          Send(*held, EncodeVnxFrame(std::string("<VNX source=\"") +
                                     (step.kind == Step::kName ? "n" + std::to_string(held->comm->Id()) : " ") +
                                     "\"><ReqState /></VNX>"));
          held->named = held->named || step.kind == Step::kName;
        }
        break;
      case Step::kBegin:
        if (held != nullptr && !held->partial) {
          Send(*held, begun_);
          held->partial = true;
        }
        break;
      case Step::kAnswer:
        if (held != nullptr) {
          held->comm->Queue(std::make_shared<const std::string>("<VNX><State /></VNX>"), VnxLiveKind::kOther, false);
          held->answer = true;
        }
        break;
      case Step::kIdle:
        if (held != nullptr) {
          if (held->partial) Send(*held, rest_);
          held->partial = false;
          // The send thread's passes hand what waits to the kernel (the socket pair holds far more than an answer).
          for (int pass = 0; pass < 8 && held->comm->SendPass().what == Comm::SendWait::kRoom; ++pass) {
          }
          held->answer = false;
        }
        break;
      case Step::kTick:
        device_.Advance(step.ns);
        break;
      case Step::kKernelTick:
        clock_.Advance(step.kernelNs);
        break;
    }
    Settle();
    RC_ASSERT(live_.size() <= slots_);
    CheckTold();
  }

  static std::string Host(size_t host) { return "10.0.0." + std::to_string(host + 1); }
  // Newcomers to a full table that no connection made room for.
  size_t Refused() const { return refused_; }

 private:
  // A live connection and what its client did to it.
  struct Held {
    std::string address;
    std::shared_ptr<Comm> comm;
    int fds[2] = {-1, -1};
    bool named = false;    // a frame naming it was sent (and is read by now)
    bool partial = false;  // its client has sent part of a frame
    bool answer = false;   // a text waits to be sent to it
    int64_t acceptedNs = 0;  // kernel clock
    // In its first second a connection has had no time to name itself and counts as named; from the second's end
    // on, one that sent no source may be taken.
    SlotHolder Truth(int64_t nowNs) const {
      SlotHolder holder;
      holder.address = address;
      holder.named = named || nowNs - acceptedNs < kSettlingNs;
      holder.idle = !partial && !answer;
      holder.createdNs = comm->CreatedNs();
      return holder;
    }
  };

  void Settle() {
    SettleTakingTexts(clock_, queues_, [](const VnxInputQueues::Taken&) {});
    for (const Held& held : live_) RC_ASSERT(held.comm->IsAlive());
  }

  // What the service would tell SlotSharing now, and what the clients did.
  void Tell(std::vector<SlotHolder>* told, std::vector<SlotHolder>* truth) {
    const int64_t now = clock_.MonotonicNs();
    std::vector<std::shared_ptr<Comm>> comms;
    for (const Held& held : live_) {
      comms.push_back(held.comm);
      truth->push_back(held.Truth(now));
    }
    *told = XmlTcpService::SlotHolders(comms, queues_, now - kSettlingNs);
  }

  // After every step, not only when room is made: each connection is told as what its client did and its age.
  void CheckTold() {
    std::vector<SlotHolder> told;
    std::vector<SlotHolder> truth;
    Tell(&told, &truth);
    RC_ASSERT(told.size() == truth.size());
    for (size_t i = 0; i < told.size(); ++i) {
      if (told[i].named != truth[i].named || told[i].idle != truth[i].idle) {
        RC_LOG() << "#" << i << " of " << truth[i].address << ", " << clock_.MonotonicNs() - live_[i].acceptedNs
                 << " ns old, told named " << told[i].named << " idle " << told[i].idle << "\n";
      }
      RC_ASSERT(told[i].named == truth[i].named);
      RC_ASSERT(told[i].idle == truth[i].idle);
    }
  }

  void Send(const Held& held, const std::string& bytes) {
    RC_ASSERT(send(held.fds[1], bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
              static_cast<ssize_t>(bytes.size()));
  }

  void Leave(Held* held) {
    // The client closes its end; the reader sees it go.
    close(held->fds[1]);
    held->comm->Close();
    live_.erase(live_.begin() + (held - live_.data()));
  }

  void Arrive(const std::string& address) {
    if (live_.size() >= slots_) {
      std::vector<SlotHolder> told;
      std::vector<SlotHolder> truth;
      Tell(&told, &truth);
      const size_t chosen = SlotSharing::ChooseRoomMaker(told, address);
      CheckChoice(truth, address, chosen);
      if (chosen == kNone) {
        ++refused_;
        return;
      }
      close(live_[chosen].fds[1]);
      live_[chosen].comm->Close();
      live_.erase(live_.begin() + static_cast<std::ptrdiff_t>(chosen));
    }
    Held held;
    held.address = address;
    held.acceptedNs = clock_.MonotonicNs();
    RC_ASSERT(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, held.fds) == 0);
    Comm::Params params;
    params.socket = held.fds[0];
    params.id = nextId_++;
    params.peerAddress = address;
    params.input = &queues_;
    params.parses = &parses_;
    held.comm = std::make_shared<Comm>(params);
    all_.push_back(held.comm);
    Comm* comm = held.comm.get();
    clock_.Spawn([comm] { comm->Receive(); });
    live_.push_back(held);
  }

  static size_t CountOf(const std::vector<SlotHolder>& live, const std::string& address) {
    return static_cast<size_t>(std::count_if(live.begin(), live.end(),
                                             [&](const SlotHolder& holder) { return holder.address == address; }));
  }
  // Accepted earlier: at the same time, the one listed first.
  static bool Older(const std::vector<SlotHolder>& live, size_t a, size_t b) {
    return std::make_tuple(live[a].createdNs, a) < std::make_tuple(live[b].createdNs, b);
  }
  // The oldest of address's connections that pass, or kNone.
  template <typename Passes>
  static size_t OldestOf(const std::vector<SlotHolder>& live, const std::string& address, Passes passes) {
    size_t oldest = kNone;
    for (size_t i = 0; i < live.size(); ++i) {
      if (live[i].address != address || !passes(live[i])) continue;
      if (oldest == kNone || Older(live, i, oldest)) oldest = i;
    }
    return oldest;
  }
  static size_t OldestOf(const std::vector<SlotHolder>& live, const std::string& address) {
    return OldestOf(live, address, [](const SlotHolder&) { return true; });
  }
  static size_t OldestSilentOf(const std::vector<SlotHolder>& live, const std::string& address) {
    return OldestOf(live, address, [](const SlotHolder& holder) { return !holder.named; });
  }

  // The choice against what the clients did.
  static void CheckChoice(const std::vector<SlotHolder>& live, const std::string& newcomer, size_t chosen) {
    const size_t own = CountOf(live, newcomer);
    std::vector<std::string> others;
    for (const SlotHolder& holder : live) {
      if (holder.address != newcomer && std::find(others.begin(), others.end(), holder.address) == others.end()) {
        others.push_back(holder.address);
      }
    }
    const bool anotherHoldsTwoMore = std::any_of(others.begin(), others.end(), [&](const std::string& other) {
      return CountOf(live, other) >= own + 2;
    });
    if (chosen == kNone) {
      RC_LOG() << newcomer << " refused\n";
      // Refused only when no other address holds two more and its own named every connection.
      RC_ASSERT(!anotherHoldsTwoMore);
      RC_ASSERT(OldestSilentOf(live, newcomer) == kNone);
      return;
    }
    RC_ASSERT(chosen < live.size());
    const SlotHolder& giver = live[chosen];
    RC_LOG() << giver.address << " #" << chosen << " makes room for " << newcomer << "\n";
    if (giver.address == newcomer) {
      // Its own address's oldest connection that sent no source, only when no other address holds two more.
      RC_ASSERT(!anotherHoldsTwoMore);
      RC_ASSERT(chosen == OldestSilentOf(live, newcomer));
      return;
    }
    // An address gives a slot only when it holds two more than the newcomer's, and nobody gives while another
    // holds more: a host that holds its share and named its connections keeps them.
    const size_t held = CountOf(live, giver.address);
    RC_ASSERT(held >= own + 2);
    for (const std::string& other : others) RC_ASSERT(CountOf(live, other) <= held);
    // Among addresses holding as many, a connection that sent no source goes first; else the address whose oldest
    // live connection is the newest gives way.
    std::vector<std::string> tied;
    for (const std::string& other : others) {
      if (CountOf(live, other) == held) tied.push_back(other);
    }
    const bool silentAmongTied = std::any_of(tied.begin(), tied.end(), [&](const std::string& other) {
      return OldestSilentOf(live, other) != kNone;
    });
    RC_ASSERT(giver.named != silentAmongTied);
    for (const std::string& other : tied) {
      if (other == giver.address || (silentAmongTied && OldestSilentOf(live, other) == kNone)) continue;
      RC_ASSERT(Older(live, OldestOf(live, other), OldestOf(live, giver.address)));
    }
    // Of its connections: the oldest that sent no source, else the oldest idle one, else the oldest.
    size_t expected = OldestSilentOf(live, giver.address);
    if (expected == kNone) expected = OldestOf(live, giver.address, [](const SlotHolder& holder) { return holder.idle; });
    if (expected == kNone) expected = OldestOf(live, giver.address);
    RC_ASSERT(chosen == expected);
  }

  size_t slots_;
  TurnClock clock_;
  ScopedKernelClock kernelClock_{&clock_};
  ManualTimeSource device_;
  ScopedClock deviceClock_{&device_};
  VnxInputQueues queues_;
  ParseAllowance parses_;
  std::vector<Held> live_;
  std::vector<std::shared_ptr<Comm>> all_;  // every connection made, kept until its receive thread has ended
  uint64_t nextId_ = 1;
  size_t refused_ = 0;
  // A frame begun and left (its first part, then its rest).
  const std::string frame_ = EncodeVnxFrame("<VNX><J d=\"" + std::string(600, 'x') + "\" /></VNX>");
  const std::string begun_ = frame_.substr(0, 300);
  const std::string rest_ = frame_.substr(300);
};

TEST(SlotSharing, EveryChoiceOverRandomArrivalsKeepsEachHostItsShare) {
  CheckProperty(1000, [] {
    const size_t slots = *rc::gen::inRange<size_t>(2, 9);
    const size_t hosts = *rc::gen::inRange<size_t>(2, 5);
    const std::vector<Step> steps = *rc::gen::container<std::vector<Step>>(Steps(hosts));
    SlotTable table(slots);
    for (const Step& step : steps) table.Apply(step);
  });
}

// The property's counterexamples to the first second: a host holding both slots with connections that sent no
// source connects again once they are a given age on the kernel's clock (the device's does not move).
TEST(SlotSharing, AConnectionCountsAsNamedThroughItsFirstSecondAndMayBeTakenFromItsEnd) {
  struct Case {
    const char* what;
    int64_t ageNs;
    bool named;
    size_t refused;
  };
  const std::vector<Case> cases = {
      {"just short of a second: still counts as named, the newcomer is refused", kSettlingNs - 1, false, 1},
      {"at the second: its own newcomer takes the oldest", kSettlingNs, false, 0},
      {"past the second: its own newcomer takes the oldest", kSettlingNs + 1, false, 0},
      {"named: kept however old", kSettlingNs + 1, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CheckProperty(1, [&c] {
      SlotTable table(2);
      const Step arrive{Step::kArrive, 0, 0, 0, 0};
      table.Apply(arrive);
      table.Apply(arrive);
      if (c.named) {
        table.Apply(Step{Step::kName, 0, 0, 0, 0});
        table.Apply(Step{Step::kName, 0, 1, 0, 0});
      }
      table.Apply(Step{Step::kKernelTick, 0, 0, 0, c.ageNs});
      table.Apply(arrive);
      RC_ASSERT(table.Refused() == c.refused);
    });
  }
}

}  // namespace
