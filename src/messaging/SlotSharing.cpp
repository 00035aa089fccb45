#include "messaging/SlotSharing.h"

#include <map>

namespace {

// Which of an address's connections goes first: one that sent no source, then an idle one, then a busy one.
int GivingOrder(const SlotHolder& holder) {
  if (!holder.named) return 0;
  return holder.idle ? 1 : 2;
}

struct AddressShare {
  size_t held = 0;
  size_t oldest = SlotSharing::kNone;  // index of its oldest live connection
};

}  // namespace

size_t SlotSharing::ChooseRoomMaker(const std::vector<SlotHolder>& holders, const std::string& newcomerAddress) {
  // Accepted earlier; the list's order settles equal times.
  auto older = [&holders](size_t a, size_t b) {
    return holders[a].createdNs != holders[b].createdNs ? holders[a].createdNs < holders[b].createdNs : a < b;
  };
  std::map<std::string, AddressShare> shares;
  for (size_t i = 0; i < holders.size(); ++i) {
    AddressShare& share = shares[holders[i].address];
    ++share.held;
    if (share.oldest == kNone || older(i, share.oldest)) share.oldest = i;
  }
  const auto ownShare = shares.find(newcomerAddress);
  const size_t own = ownShare != shares.end() ? ownShare->second.held : 0;

  // Whether holder a gives way before holder b: the address holding the most; among addresses holding as many, a
  // connection that sent no source, else the address whose oldest connection is the newest (judged by its oldest,
  // not its last arrival: a host whose poller reconnected still has held its listener longest); then the giving
  // order, then age.
  auto givesBefore = [&](size_t a, size_t b) {
    const AddressShare& shareA = shares[holders[a].address];
    const AddressShare& shareB = shares[holders[b].address];
    if (shareA.held != shareB.held) return shareA.held > shareB.held;
    if (holders[a].named != holders[b].named) return !holders[a].named;
    if (shareA.oldest != shareB.oldest) return older(shareB.oldest, shareA.oldest);
    if (GivingOrder(holders[a]) != GivingOrder(holders[b])) return GivingOrder(holders[a]) < GivingOrder(holders[b]);
    return older(a, b);
  };
  size_t chosen = kNone;
  for (size_t i = 0; i < holders.size(); ++i) {
    if (holders[i].address == newcomerAddress || shares[holders[i].address].held < own + 2) continue;
    if (chosen == kNone || givesBefore(i, chosen)) chosen = i;
  }
  if (chosen != kNone) return chosen;

  for (size_t i = 0; i < holders.size(); ++i) {
    const SlotHolder& holder = holders[i];
    if (holder.address != newcomerAddress || holder.named) continue;
    if (chosen == kNone || older(i, chosen)) chosen = i;
  }
  return chosen;
}

size_t SlotSharing::ChoosePlaceGiver(const std::vector<std::string>& waiting, const std::string& newcomerAddress) {
  std::map<std::string, size_t> places;
  for (const std::string& address : waiting) ++places[address];
  const auto ownPlaces = places.find(newcomerAddress);
  const size_t own = ownPlaces != places.end() ? ownPlaces->second : 0;
  size_t chosen = kNone;
  size_t most = own + 1;
  // From the newest: the first waiter met of an address holding the most is that address's newest.
  for (size_t i = waiting.size(); i-- > 0;) {
    const size_t held = places[waiting[i]];
    if (waiting[i] != newcomerAddress && held > most) {
      most = held;
      chosen = i;
    }
  }
  return chosen;
}
