// Which connection makes room for a newcomer when every slot is taken: one host's many connections never keep
// another host out, and no host takes another's slots below its share.
#include "messaging/SlotSharing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
      {"addresses holding as many: the address that connected last gives way, by its own order",
       {H("A", 'i', 1), H("A", 'i', 7), H("B", 'b', 3), H("B", 'b', 4)}, "C", 0},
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

}  // namespace
