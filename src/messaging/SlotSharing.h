// Which live connection makes room for a newcomer when every slot is taken, and which waiter gives its place in a full
// line: each peer address holds a share of both, so one host's many connections never keep another host out. Pure
// choices over a snapshot; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What the choice knows of one live connection.
struct SlotHolder {
  std::string address;    // the peer's address
  bool named = false;     // a message with a "source" has named it
  bool idle = false;      // nothing of it in the input (frame under way, request waiting or handled), nothing to send
  int64_t createdNs = 0;  // when it was accepted
};

class SlotSharing {
 public:
  static constexpr size_t kNone = static_cast<size_t>(-1);

  // The holder that makes room for a newcomer from newcomerAddress, or kNone (the newcomer is refused). Holders come
  // in the order they were accepted: of two accepted at the same time, the later one listed is the newer.
  // - another address holding at least two more connections than the newcomer's gives one up, so that after the
  //   swap it still holds at least as many (no churn between two hosts at their shares): the address holding the
  //   most, its oldest connection that sent no source, else its oldest idle one, else its oldest one (a host past
  //   its share cannot keep it by keeping every connection busy); among addresses holding as many, a connection
  //   that sent no source goes first, else the address whose oldest live connection is the newest gives one by
  //   that order (arrivals give way to arrivals: the host connected longest keeps its share, also when one of its
  //   connections comes back);
  // - otherwise the oldest connection of the newcomer's own address that sent no source (its count stays);
  // - otherwise nobody: an address never takes another's slot below its share, nor grows by its own named ones.
  static size_t ChooseRoomMaker(const std::vector<SlotHolder>& holders, const std::string& newcomerAddress);

  // The waiter (by the addresses of a full line, in the order they came) that gives its place to a newcomer from
  // newcomerAddress, or kNone (the newcomer is refused at once): another address holding at least two more places
  // than the newcomer's gives up its newest one (the rest of its waiters keep their turn); among addresses holding
  // as many, the one whose newest waiter came last.
  static size_t ChoosePlaceGiver(const std::vector<std::string>& waiting, const std::string& newcomerAddress);
};
