// Which connection makes room for a newcomer when every slot is taken: one host's many connections never keep
// another host out, and no host takes another's slots below its share.
#include "messaging/SlotSharing.h"

#include <gtest/gtest.h>
#include <rapidcheck.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "PropertyCheck.h"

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
// does), one leaves, names itself, starts or ends sending, or time passes (often none: arrivals at the same time).
struct Step {
  enum Kind { kArrive, kComeBack, kLeave, kName, kBusy, kIdle, kTick };
  Kind kind;
  size_t host;   // kArrive: which host
  size_t which;  // the others: which live connection, modulo their number
  int64_t ns;    // kTick
};

std::ostream& operator<<(std::ostream& out, const Step& step) {
  static const char* const kNames[] = {"arrive", "come back", "leave", "name", "busy", "idle", "tick"};
  out << kNames[step.kind];
  if (step.kind == Step::kArrive) out << " host " << step.host;
  if (step.kind == Step::kTick) out << " " << step.ns << " ns";
  if (step.kind != Step::kArrive && step.kind != Step::kTick) out << " #" << step.which;
  return out;
}

rc::Gen<Step> Steps(size_t hosts) {
  return rc::gen::map(
      rc::gen::tuple(rc::gen::weightedElement<Step::Kind>({{8, Step::kArrive},
                                                          {2, Step::kComeBack},
                                                          {3, Step::kLeave},
                                                          {4, Step::kName},
                                                          {2, Step::kBusy},
                                                          {2, Step::kIdle},
                                                          {3, Step::kTick}}),
                     rc::gen::inRange<size_t>(0, hosts), rc::gen::inRange<size_t>(0, 64),
                     rc::gen::weightedElement<int64_t>({{3, 0}, {2, 1}, {1, 1000}})),
      [](const std::tuple<Step::Kind, size_t, size_t, int64_t>& drawn) {
        return Step{std::get<0>(drawn), std::get<1>(drawn), std::get<2>(drawn), std::get<3>(drawn)};
      });
}

// The service's table as it keeps it: live connections in the order they were accepted, each newcomer to a full
// table admitted once the one SlotSharing chooses is closed, or refused. Every choice is checked against the
// promises in the README's words.
class SlotTable {
 public:
  explicit SlotTable(size_t slots) : slots_(slots) {}

  void Apply(const Step& step) {
    const size_t at = live_.empty() ? 0 : step.which % live_.size();
    switch (step.kind) {
      case Step::kArrive:
        Arrive(Host(step.host));
        break;
      case Step::kComeBack:
        if (!live_.empty()) {
          const std::string address = live_[at].address;
          live_.erase(live_.begin() + static_cast<std::ptrdiff_t>(at));
          Arrive(address);
        }
        break;
      case Step::kLeave:
        if (!live_.empty()) live_.erase(live_.begin() + static_cast<std::ptrdiff_t>(at));
        break;
      case Step::kName:
        if (!live_.empty()) live_[at].named = true;
        break;
      case Step::kBusy:
      case Step::kIdle:
        if (!live_.empty()) live_[at].idle = step.kind == Step::kIdle;
        break;
      case Step::kTick:
        now_ += step.ns;
        break;
    }
    RC_ASSERT(live_.size() <= slots_);
  }

  static std::string Host(size_t host) { return "10.0.0." + std::to_string(host + 1); }

 private:
  void Arrive(const std::string& address) {
    SlotHolder newcomer;
    newcomer.address = address;
    newcomer.idle = true;
    newcomer.createdNs = now_;
    if (live_.size() < slots_) {
      live_.push_back(newcomer);
      return;
    }
    const size_t chosen = SlotSharing::ChooseRoomMaker(live_, address);
    CheckChoice(address, chosen);
    if (chosen == kNone) return;
    live_.erase(live_.begin() + static_cast<std::ptrdiff_t>(chosen));
    live_.push_back(newcomer);
  }

  size_t Held(const std::string& address) const {
    return static_cast<size_t>(std::count_if(live_.begin(), live_.end(),
                                             [&](const SlotHolder& holder) { return holder.address == address; }));
  }
  // Accepted earlier: at the same time, the one listed first.
  bool Older(size_t a, size_t b) const {
    return std::make_tuple(live_[a].createdNs, a) < std::make_tuple(live_[b].createdNs, b);
  }
  // The oldest of address's connections that pass, or kNone.
  template <typename Passes>
  size_t OldestOf(const std::string& address, Passes passes) const {
    size_t oldest = kNone;
    for (size_t i = 0; i < live_.size(); ++i) {
      if (live_[i].address != address || !passes(live_[i])) continue;
      if (oldest == kNone || Older(i, oldest)) oldest = i;
    }
    return oldest;
  }
  size_t OldestOf(const std::string& address) const {
    return OldestOf(address, [](const SlotHolder&) { return true; });
  }
  size_t OldestSilentOf(const std::string& address) const {
    return OldestOf(address, [](const SlotHolder& holder) { return !holder.named; });
  }

  void CheckChoice(const std::string& newcomer, size_t chosen) const {
    const size_t own = Held(newcomer);
    std::vector<std::string> others;
    for (const SlotHolder& holder : live_) {
      if (holder.address != newcomer && std::find(others.begin(), others.end(), holder.address) == others.end()) {
        others.push_back(holder.address);
      }
    }
    const bool anotherHoldsTwoMore =
        std::any_of(others.begin(), others.end(), [&](const std::string& other) { return Held(other) >= own + 2; });
    if (chosen == kNone) {
      RC_LOG() << newcomer << " refused\n";
      // Refused only when no other address holds two more and its own named every connection.
      RC_ASSERT(!anotherHoldsTwoMore);
      RC_ASSERT(OldestSilentOf(newcomer) == kNone);
      return;
    }
    RC_ASSERT(chosen < live_.size());
    const SlotHolder& giver = live_[chosen];
    RC_LOG() << giver.address << " #" << chosen << " makes room for " << newcomer << "\n";
    if (giver.address == newcomer) {
      // Its own address's oldest connection that sent no source, only when no other address holds two more.
      RC_ASSERT(!anotherHoldsTwoMore);
      RC_ASSERT(chosen == OldestSilentOf(newcomer));
      return;
    }
    // An address gives a slot only when it holds two more than the newcomer's, and nobody gives while another
    // holds more: a host that holds its share and named its connections keeps them.
    const size_t held = Held(giver.address);
    RC_ASSERT(held >= own + 2);
    for (const std::string& other : others) RC_ASSERT(Held(other) <= held);
    // Among addresses holding as many, a connection that sent no source goes first; else the address whose oldest
    // live connection is the newest gives way.
    std::vector<std::string> tied;
    for (const std::string& other : others) {
      if (Held(other) == held) tied.push_back(other);
    }
    const bool silentAmongTied = std::any_of(tied.begin(), tied.end(), [&](const std::string& other) {
      return OldestSilentOf(other) != kNone;
    });
    RC_ASSERT(giver.named != silentAmongTied);
    for (const std::string& other : tied) {
      if (other == giver.address || (silentAmongTied && OldestSilentOf(other) == kNone)) continue;
      RC_ASSERT(Older(OldestOf(other), OldestOf(giver.address)));
    }
    // Of its connections: the oldest that sent no source, else the oldest idle one, else the oldest.
    size_t expected = OldestSilentOf(giver.address);
    if (expected == kNone) expected = OldestOf(giver.address, [](const SlotHolder& holder) { return holder.idle; });
    if (expected == kNone) expected = OldestOf(giver.address);
    RC_ASSERT(chosen == expected);
  }

  size_t slots_;
  std::vector<SlotHolder> live_;
  int64_t now_ = 0;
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

}  // namespace
