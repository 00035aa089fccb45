#include "messaging/SlotSharing.h"

#include <map>
#include <tuple>

namespace {

// Which of an address's connections goes first: one that sent no source, then an idle one, then a busy one.
int GivingOrder(const SlotHolder& holder) {
  if (!holder.named) return 0;
  return holder.idle ? 1 : 2;
}

}  // namespace

size_t SlotSharing::ChooseRoomMaker(const std::vector<SlotHolder>& holders, const std::string& newcomerAddress) {
  std::map<std::string, size_t> held;
  std::map<std::string, int64_t> newest;  // each address's last arrival
  for (const SlotHolder& holder : holders) {
    ++held[holder.address];
    auto found = newest.find(holder.address);
    if (found == newest.end() || holder.createdNs > found->second) newest[holder.address] = holder.createdNs;
  }
  const size_t own = held[newcomerAddress];

  size_t chosen = kNone;
  // The smallest key goes: the address holding the most; among addresses holding as many, a connection that sent
  // no source, else one of the address that came last (arrivals give way to arrivals, so the host connected
  // longest keeps its share); then the giving order, then age.
  std::tuple<size_t, int, int64_t, int, int64_t> chosenKey;
  for (size_t i = 0; i < holders.size(); ++i) {
    const SlotHolder& holder = holders[i];
    const size_t count = held[holder.address];
    if (holder.address == newcomerAddress || count < own + 2) continue;
    const std::tuple<size_t, int, int64_t, int, int64_t> key(static_cast<size_t>(-1) - count, holder.named ? 1 : 0,
                                                             -newest[holder.address], GivingOrder(holder),
                                                             holder.createdNs);
    if (chosen == kNone || key < chosenKey) {
      chosen = i;
      chosenKey = key;
    }
  }
  if (chosen != kNone) return chosen;

  for (size_t i = 0; i < holders.size(); ++i) {
    const SlotHolder& holder = holders[i];
    if (holder.address != newcomerAddress || holder.named) continue;
    if (chosen == kNone || holder.createdNs < holders[chosen].createdNs) chosen = i;
  }
  return chosen;
}
