// The named peers of the router and the live XML-over-TCP connections they are reached over. The router queues a
// copy of each message for every addressed peer here; a name reaches only the destinator of that very name (blanks
// around either left out), and connections are looked up by id at the moment of
// queueing. The bytes waiting on every connection together are bounded: when a text would pass
// the budget, the connection holding the most stops sending (logged; what its client sent is still read) until it
// fits. The connections commands wait for hold at most their share of half the budget, so the budget stops only
// clients that do not read steadily. One mutex guards the whole table
// (the budget is an atomic count); it is never held while calling out of messaging.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "messaging/Comm.h"
#include "messaging/IVnxNetworkOutput.h"

class IXML_Node;

// One named peer: reached over one connection, the RS485 link or multicast, at most one of them at a time.
struct Destinator {
  std::string name;
  uint64_t connection = 0;  // Comm id, 0 for none
  bool rs485 = false;
  bool multicast = false;
  // Takes "Outputs" and "IndividualMeasure" sent to everybody; only a "ReqAnaEnum" sets it.
  bool highBandwidth = false;
  int64_t lastSeenNs = 0;  // monotonic; creation, and each multicast "ReqAnaEnum"
  uint64_t lastUse = 0;    // order of the last message that named it; the least recent goes first
};

struct DestinatorLimits {
  // Longer "source" names are refused: they name nobody.
  size_t maxNameLength = 256;
  // Names one connection may hold; a new one beyond drops the least recently used.
  size_t namesPerConnection = 16;
  // Bytes waiting to be sent on every connection together, each connection's copy counted (its list and what its
  // send thread has not yet handed to the kernel); as the received texts' shared budget.
  size_t outgoingBytes = 32u * 1024u * 1024u;
};

class DestinatorTable : public IVnxNetworkOutput {
 public:
  // Texts waiting for the RS485 link at most (the router checks before queueing).
  static constexpr size_t kMaxRs485Texts = 10;
  // Multicast texts waiting at most; newer ones are dropped while it is full.
  static constexpr size_t kMaxMulticastTexts = 1024;
  // A multicast peer is forgotten this long after its last "ReqAnaEnum".
  static constexpr int64_t kMulticastTimeoutNs = 10000LL * 1000000LL;

  // The process-wide table (installed as the router's network output by the services that fill it).
  static DestinatorTable& Global();

  explicit DestinatorTable(const DestinatorLimits& limits = DestinatorLimits());
  ~DestinatorTable() override;
  DestinatorTable(const DestinatorTable&) = delete;
  DestinatorTable& operator=(const DestinatorTable&) = delete;

  // Connections of the XML-over-TCP service.
  void AddConnection(const std::shared_ptr<Comm>& comm);
  void RemoveConnection(uint64_t id);
  // Whether a destinator still names that connection.
  bool RefersTo(uint64_t id);
  // Whether that connection is still in the table (added and not yet removed).
  bool HasConnection(uint64_t id);
  // The peer address of that connection; empty once it has left the table.
  std::string PeerAddressOf(uint64_t id);
  // Whether a client's next command may run: the client's own connection (own; 0 or an id that is no connection
  // of the table: none) has room for answers, and so has every other connection that answers addressed to dest
  // (null: to everybody) would reach now, unless its client does not read steadily (Comm::HasRoomForAnswers).
  bool HasRoomForAnswers(uint64_t own, const char* dest);

  // A message with a "source" arrived on connection id: finds the destinator of that name (after pruning), or
  // creates one, and binds it to the connection (clearing RS485 and multicast); a "ReqAnaEnum" first child sets its
  // high-bandwidth flag unless its "HighBandwidth" is "No". False, binding nothing, for a name that is empty or
  // blank or longer than maxNameLength. Beyond namesPerConnection names on the connection the least recently used
  // is dropped.
  bool BindConnection(const char* source, uint64_t id, IXML_Node* firstChild);
  // The same for a message received over the RS485 link; true when the peer was not yet marked RS485.
  bool BindRs485(const char* source);
  // A multicast "ReqAnaEnum" from source: marks it multicast (clearing its connection) and renews last seen.
  void BindMulticast(const char* source, IXML_Node* firstChild);
  // Whether a "source" of that many bytes can name a destinator.
  bool NameFits(size_t length) const { return length > 0 && length <= limits_.maxNameLength; }
  // A name as it is matched: without the blanks around it ("name " and "name" are one name).
  static std::string_view MatchedName(std::string_view name);
  size_t MaxNameLength() const { return limits_.maxNameLength; }

  // Drops expired multicast flags, then every destinator left without a way.
  void Prune();
  // Deletes every destinator and forgets every connection (the service stops).
  void Clear();

  // Router side: see IVnxNetworkOutput. "dest" reaches the destinator named by the whole text and those named by
  // each of its comma-separated entries, so a name holding a comma is found whole.
  void RouteToDestinators(const char* kind, const char* dest, const char* text, IXML_Node* element) override;
  // The same, every connection reached queueing the caller's text itself.
  void RouteOwned(const char* kind, const char* dest, std::shared_ptr<const std::string> text,
                  IXML_Node* element) override;
  // To every destinator, as an announcement: each connection keeps one state at most waiting (Comm::Queue), and is
  // not sent one equal to the last it was sent.
  void RouteAnnouncement(const char* kind, const char* text, IXML_Node* element) override;
  // To every destinator: a "State", "Mask" or "Tuning" waits once on each connection, the newer in the older's place.
  void RouteStanding(const char* kind, const char* text, IXML_Node* element) override;
  // Whether a message with that "dest" (null: none) would be queued for some client now: a live connection, the
  // RS485 link or multicast.
  bool Reaches(const char* dest);

  // Takes what waits for the RS485 link / multicast (oldest first); the RS485 taker clears the pending flags of
  // the live kinds it took.
  std::deque<std::string> TakeRs485Output();
  std::deque<std::pair<std::string, std::string>> TakeMulticastOutput();

  // Copies of the current destinators, in creation order (listing, tests).
  std::vector<Destinator> Snapshot();

  // The shared outgoing budget, charged by each connection as it queues and given back as the kernel takes the
  // bytes or the connection closes. Charging fails when the bytes would pass the budget, unless nothing is charged
  // (one text larger than the budget still goes alone).
  bool ChargeOutgoing(size_t bytes);
  void UnchargeOutgoing(size_t bytes);
  size_t OutgoingBytes() const { return outgoing_.load(); }

 private:
  // The destinator of that name (matched as MatchedName), or null.
  Destinator* FindLocked(std::string_view name);
  // Whether source can name a destinator: not blank, not too long.
  bool Nameable(const char* source) const;
  Destinator* FindOrCreateLocked(const std::string& name);
  // Appends the destinators a message with that "dest" addresses, each once, in lookup order.
  void ChooseLocked(const char* dest, bool highBandwidthOnly, std::vector<Destinator*>* chosen);
  void PruneLocked();
  void DropExcessNamesLocked(uint64_t id);
  // Queues a copy of text for every destinator chosen by dest (null: all, or the high-bandwidth ones only).
  // owned, when given, is text itself as a shared string, queued as it is.
  void Route(VnxLiveKind live, bool part, bool highBandwidthOnly, const char* dest, const char* text,
             std::shared_ptr<const std::string> owned = nullptr);
  // A message's routing to its "dest" (RouteToDestinators, RouteOwned).
  void RouteAddressed(const char* kind, const char* dest, const char* text, IXML_Node* element,
                      std::shared_ptr<const std::string> owned);
  // Stops the sending of the connection holding the most outgoing bytes (logged); false when none holds any.
  bool StopLargestHolder();

  DestinatorLimits limits_;
  pthread_mutex_t mutex_;
  uint64_t uses_ = 0;                                      // GUARDED_BY(mutex_)
  std::vector<Destinator> destinators_;                    // GUARDED_BY(mutex_)
  std::map<uint64_t, std::shared_ptr<Comm>> connections_;  // GUARDED_BY(mutex_)
  std::deque<std::string> rs485Output_;                    // GUARDED_BY(mutex_)
  bool rs485LiveImagePending_ = false;                     // GUARDED_BY(mutex_)
  bool rs485LiveOsdPending_ = false;                       // GUARDED_BY(mutex_)
  std::deque<std::pair<std::string, std::string>> multicastOutput_;  // GUARDED_BY(mutex_)
  std::atomic<size_t> outgoing_{0};
};
