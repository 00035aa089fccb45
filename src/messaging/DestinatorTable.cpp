/*
 * Decides which clients a text goes to. Each bind call ties a client's name to a connection, the
 * RS485 line or multicast and clears its other routes; PruneLocked later erases names left with
 * none. Routing picks names under the one mutex, keeps RS485 and multicast texts here until the
 * Take calls fetch them, and queues connection texts on their Comm objects after unlocking. The
 * byte count in outgoing_ is shared by all clients, and when a connection reports no room the one
 * holding the most stops sending. Methods ending in Locked need the mutex already held.
 */
#include "messaging/DestinatorTable.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "foundation/Env.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"
#include "messaging/Comm.h"

namespace {

// Callers check IsReqAnaEnum first, so firstChild is not null here. A missing attribute counts as
// yes, and so does "no" in small letters: only the exact text "No" turns it off.
bool WantsHighBandwidth(IXML_Node* firstChild) {
  const char* value = firstChild->GetAttributeStringRef("HighBandwidth");
  return value == nullptr || std::strcmp(value, "No") != 0;
}

bool IsReqAnaEnum(IXML_Node* firstChild) {
  return firstChild != nullptr && firstChild->GetNameRef() != nullptr &&
         std::strcmp(firstChild->GetNameRef(), "ReqAnaEnum") == 0;
}

VnxLiveKind LiveKindOf(const char* kind) {
  if (kind == nullptr) return VnxLiveKind::kOther;
  if (std::strcmp(kind, "LiveImage") == 0) return VnxLiveKind::kLiveImage;
  if (std::strcmp(kind, "LiveOSD") == 0) return VnxLiveKind::kLiveOsd;
  return VnxLiveKind::kOther;
}

// What the analysis tells everybody of how something stands, whoever asked for it, merged on each client's list.
VnxLiveKind StandingKindOf(const char* kind) {
  if (kind == nullptr) return VnxLiveKind::kOther;
  if (std::strcmp(kind, "State") == 0) return VnxLiveKind::kState;
  if (std::strcmp(kind, "Mask") == 0) return VnxLiveKind::kMask;
  if (std::strcmp(kind, "Tuning") == 0) return VnxLiveKind::kTuning;
  return VnxLiveKind::kOther;
}

}  // namespace

DestinatorTable& DestinatorTable::Global() {
  // Routed to from threads that may outlive static destruction.
  static DestinatorTable* table = new DestinatorTable();
  return *table;
}

DestinatorTable::DestinatorTable(const DestinatorLimits& limits) : limits_(limits) {
  // BindConnection drops a connection's surplus names right after binding one; with a limit of 0
  // it would drop the name just bound.
  if (limits_.namesPerConnection == 0) limits_.namesPerConnection = 1;
  pthread_mutex_init(&mutex_, nullptr);
}

DestinatorTable::~DestinatorTable() { pthread_mutex_destroy(&mutex_); }

// A connection added here receives no routed text until BindConnection ties a name to it, since
// routing walks the names and not the connections.
void DestinatorTable::AddConnection(const std::shared_ptr<Comm>& comm) {
  pthread_mutex_lock(&mutex_);
  connections_[comm->Id()] = comm;
  pthread_mutex_unlock(&mutex_);
}

void DestinatorTable::RemoveConnection(uint64_t id) {
  std::shared_ptr<Comm> removed;  // destroyed outside the lock
  pthread_mutex_lock(&mutex_);
  auto found = connections_.find(id);
  if (found != connections_.end()) {
    removed = found->second;
    connections_.erase(found);
  }
  for (Destinator& destinator : destinators_) {
    if (destinator.connection == id) destinator.connection = 0;
  }
  PruneLocked();
  pthread_mutex_unlock(&mutex_);
}

bool DestinatorTable::RefersTo(uint64_t id) {
  pthread_mutex_lock(&mutex_);
  bool refers = std::any_of(destinators_.begin(), destinators_.end(),
                            [id](const Destinator& destinator) { return destinator.connection == id; });
  pthread_mutex_unlock(&mutex_);
  return refers;
}

bool DestinatorTable::HasConnection(uint64_t id) {
  pthread_mutex_lock(&mutex_);
  const bool has = connections_.count(id) > 0;
  pthread_mutex_unlock(&mutex_);
  return has;
}

std::string DestinatorTable::PeerAddressOf(uint64_t id) {
  pthread_mutex_lock(&mutex_);
  auto found = connections_.find(id);
  std::string address = found != connections_.end() ? found->second->PeerAddress() : std::string();
  pthread_mutex_unlock(&mutex_);
  return address;
}

// Asks whether answers to dest would fit at the asker's own connection and at the others they
// reach; one without room is enough for false. The share is half the budget split over the
// connections: with 8000 bytes and 4 connections, 8000 / (2 * 4) = 1000 each. The max keeps an
// empty table from dividing by zero.
bool DestinatorTable::HasRoomForAnswers(uint64_t own, const char* dest) {
  // Asked outside the lock, never held around a connection's own.
  std::shared_ptr<Comm> mine;
  std::vector<std::shared_ptr<Comm>> reached;
  std::vector<Destinator*> chosen;
  pthread_mutex_lock(&mutex_);
  auto found = connections_.find(own);
  if (found != connections_.end()) mine = found->second;
  PruneLocked();
  chosen.reserve(destinators_.size());
  ChooseLocked(dest, false, &chosen);
  for (const Destinator* destinator : chosen) {
    if (destinator->connection == 0 || destinator->connection == own) continue;
    found = connections_.find(destinator->connection);
    if (found == connections_.end() ||
        std::find(reached.begin(), reached.end(), found->second) != reached.end()) {
      continue;
    }
    reached.push_back(found->second);
  }
  // Each connection's room is at most its share of half the budget, so that the connections waited for never
  // spend it: the budget stops only clients that others' commands no longer wait for.
  const size_t share = limits_.outgoingBytes / (2 * std::max<size_t>(connections_.size(), 1));
  pthread_mutex_unlock(&mutex_);
  if (mine != nullptr && !mine->HasRoomForAnswers(false, share)) return false;
  for (const std::shared_ptr<Comm>& comm : reached) {
    if (!comm->HasRoomForAnswers(true, share)) return false;
  }
  return true;
}

// Strips blanks at both ends but keeps inner ones: " cam 1\r\n" has its first other character at 1
// and its last at 5, giving the 5 characters "cam 1". The result points into the caller's text and
// must not outlive it.
std::string_view DestinatorTable::MatchedName(std::string_view name) {
  constexpr const char* kBlanks = " \t\r\n";
  const size_t first = name.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return std::string_view();
  return name.substr(first, name.find_last_not_of(kBlanks) - first + 1);
}

// A blank name is refused because FindLocked never finds one: FindOrCreateLocked would add a new
// entry at each message. The length tested is that of the untrimmed text.
bool DestinatorTable::Nameable(const char* source) const {
  return source != nullptr && NameFits(std::strlen(source)) && !MatchedName(source).empty();
}

Destinator* DestinatorTable::FindLocked(std::string_view name) {
  name = MatchedName(name);
  if (name.empty()) return nullptr;
  for (Destinator& destinator : destinators_) {
    if (MatchedName(destinator.name) == name) return &destinator;
  }
  return nullptr;
}

// The pointer aims into the destinators_ vector and holds only until the vector next changes. A
// new entry is given no route here, so the caller must set one before releasing the mutex, or the
// next prune erases it.
Destinator* DestinatorTable::FindOrCreateLocked(const std::string& name) {
  PruneLocked();
  Destinator* found = FindLocked(name);
  if (found != nullptr) return found;
  Destinator created;
  created.name = name;
  created.lastSeenNs = Env::Clock().MonotonicNs();
  destinators_.push_back(created);
  return &destinators_.back();
}

// Drops the least recently used names, one per pass, until the connection holds no more than the
// limit. With a limit of 2 and names last used at 5, 9 and 12, the first pass counts 3 and erases
// the one at 5, the second counts 2 and returns. The name just bound has the highest lastUse, so
// it stays.
void DestinatorTable::DropExcessNamesLocked(uint64_t id) {
  for (;;) {
    size_t held = 0;
    auto oldest = destinators_.end();
    for (auto it = destinators_.begin(); it != destinators_.end(); ++it) {
      if (it->connection != id) continue;
      ++held;
      if (oldest == destinators_.end() || it->lastUse < oldest->lastUse) oldest = it;
    }
    if (held <= limits_.namesPerConnection) return;
    LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeError, 0,
             "Source name %.64s dropped: more than %zu names on connection %llx", oldest->name.c_str(),
             limits_.namesPerConnection, static_cast<unsigned long long>(id));
    destinators_.erase(oldest);
  }
}

bool DestinatorTable::BindConnection(const char* source, uint64_t id, IXML_Node* firstChild) {
  if (!Nameable(source)) return false;
  pthread_mutex_lock(&mutex_);
  Destinator* destinator = FindOrCreateLocked(source);
  destinator->lastUse = ++uses_;
  // A name already bound elsewhere moves to the connection that used it last; repeated messages on
  // the same one change only lastUse and, for "ReqAnaEnum", the bandwidth wish.
  if (destinator->connection != id) {
    destinator->connection = id;
    destinator->rs485 = false;
    destinator->multicast = false;
    LogEvent(__FILE__, 4, "system", -1, "VexoXML", LogTypeEvent, 0, "%s connected by ethernet (%llx)", source,
             static_cast<unsigned long long>(id));
  }
  if (IsReqAnaEnum(firstChild)) destinator->highBandwidth = WantsHighBandwidth(firstChild);
  // Comes last, because erasing entries can leave destinator pointing at the wrong one.
  DropExcessNamesLocked(id);
  pthread_mutex_unlock(&mutex_);
  return true;
}

// True only when the name was not on RS485 before; a repeat and a name that cannot be used both
// give false.
bool DestinatorTable::BindRs485(const char* source) {
  if (!Nameable(source)) return false;
  pthread_mutex_lock(&mutex_);
  Destinator* destinator = FindOrCreateLocked(source);
  bool marked = !destinator->rs485;
  if (marked) {
    destinator->rs485 = true;
    destinator->multicast = false;
    destinator->connection = 0;
  }
  pthread_mutex_unlock(&mutex_);
  return marked;
}

void DestinatorTable::BindMulticast(const char* source, IXML_Node* firstChild) {
  if (!Nameable(source)) return;
  pthread_mutex_lock(&mutex_);
  Destinator* destinator = FindOrCreateLocked(source);
  destinator->multicast = true;
  destinator->rs485 = false;
  destinator->connection = 0;
  destinator->lastSeenNs = Env::Clock().MonotonicNs();
  if (IsReqAnaEnum(firstChild)) destinator->highBandwidth = WantsHighBandwidth(firstChild);
  pthread_mutex_unlock(&mutex_);
}

// A multicast name lapses when its last message is more than kMulticastTimeoutNs old. Its flag is
// cleared first, so the same call erases it. Erasing shifts the vector, so pointers chosen earlier
// must not be used after this.
void DestinatorTable::PruneLocked() {
  const int64_t now = Env::Clock().MonotonicNs();
  for (Destinator& destinator : destinators_) {
    if (destinator.multicast && now - destinator.lastSeenNs > kMulticastTimeoutNs) destinator.multicast = false;
  }
  destinators_.erase(std::remove_if(destinators_.begin(), destinators_.end(),
                                    [](const Destinator& destinator) {
                                      return destinator.connection == 0 && !destinator.rs485 && !destinator.multicast;
                                    }),
                     destinators_.end());
}

void DestinatorTable::Prune() {
  pthread_mutex_lock(&mutex_);
  PruneLocked();
  pthread_mutex_unlock(&mutex_);
}

void DestinatorTable::Clear() {
  std::map<uint64_t, std::shared_ptr<Comm>> dropped;  // destroyed outside the lock
  pthread_mutex_lock(&mutex_);
  destinators_.clear();
  dropped.swap(connections_);
  pthread_mutex_unlock(&mutex_);
}

void DestinatorTable::RouteToDestinators(const char* kind, const char* dest, const char* text, IXML_Node* element) {
  RouteAddressed(kind, dest, text, element, nullptr);
}

void DestinatorTable::RouteOwned(const char* kind, const char* dest, std::shared_ptr<const std::string> text,
                                 IXML_Node* element) {
  if (text == nullptr) return;
  const char* written = text->c_str();  // taken before the text is handed on
  RouteAddressed(kind, dest, written, element, std::move(text));
}

void DestinatorTable::RouteAddressed(const char* kind, const char* dest, const char* text, IXML_Node* element,
                                     std::shared_ptr<const std::string> owned) {
  if (text == nullptr) return;
  const bool part = element != nullptr && element->GetAttributeStringRef("Part") != nullptr;
  // Only texts for everybody are held back from clients without high bandwidth; the same kinds
  // sent to a named dest reach that client regardless.
  const bool highBandwidthOnly =
      dest == nullptr && kind != nullptr &&
      (std::strcmp(kind, "Outputs") == 0 || std::strcmp(kind, "IndividualMeasure") == 0);
  Route(LiveKindOf(kind), part, highBandwidthOnly, dest, text, std::move(owned));
}

void DestinatorTable::RouteAnnouncement(const char*, const char* text, IXML_Node*) {
  if (text != nullptr) Route(VnxLiveKind::kAnnouncement, false, false, nullptr, text);
}

void DestinatorTable::RouteStanding(const char* kind, const char* text, IXML_Node*) {
  if (text != nullptr) Route(StandingKindOf(kind), false, false, nullptr, text);
}

void DestinatorTable::Route(VnxLiveKind live, bool part, bool highBandwidthOnly, const char* dest, const char* text,
                            std::shared_ptr<const std::string> owned) {
  std::shared_ptr<const std::string> copy = std::move(owned);  // one shared text for every connection

  // Sized once: growing these three lists one target at a time cost more than the rest of the routing.
  std::vector<std::shared_ptr<Comm>> targets;
  std::vector<Destinator*> chosen;
  std::vector<uint64_t> reached;
  pthread_mutex_lock(&mutex_);
  PruneLocked();
  targets.reserve(destinators_.size());
  chosen.reserve(destinators_.size());
  reached.reserve(destinators_.size());
  ChooseLocked(dest, highBandwidthOnly, &chosen);
  bool rs485Done = false;
  for (Destinator* destinator : chosen) {
    if (destinator->rs485) {
      // All RS485 names share one output, so a text for several of them is queued once.
      if (rs485Done) continue;
      rs485Done = true;
      if (rs485Output_.size() >= kMaxRs485Texts) continue;
      if (live == VnxLiveKind::kLiveImage) {
        if (!rs485LiveImagePending_ && !part) rs485LiveImagePending_ = true;
      } else if (live == VnxLiveKind::kLiveOsd) {
        // One whole "LiveOSD" text waits at a time: once it is queued, later ones are dropped
        // until TakeRs485Output clears the flag. Parts leave the flag unset, so the parts that
        // follow are still accepted.
        if (!rs485LiveOsdPending_) {
          rs485Output_.push_back(text);
          if (!part) rs485LiveOsdPending_ = true;
        }
      } else {
        rs485Output_.push_back(text);
      }
    } else if (destinator->connection != 0) {
      if (std::find(reached.begin(), reached.end(), destinator->connection) != reached.end()) continue;
      auto found = connections_.find(destinator->connection);
      if (found == connections_.end() || !found->second->Reachable()) {
        // The name loses its route now and is erased at the next prune; erasing here would
        // invalidate the pointers still to be visited in chosen.
        destinator->connection = 0;
        continue;
      }
      reached.push_back(destinator->connection);
      targets.push_back(found->second);
    } else if (destinator->multicast) {
      if (multicastOutput_.size() < kMaxMulticastTexts) multicastOutput_.emplace_back(destinator->name, text);
    }
  }
  pthread_mutex_unlock(&mutex_);

  // Queued outside the table lock: a connection that overflows stops its sending and logs, which must not stall
  // others.
  if (!targets.empty() && copy == nullptr) copy = std::make_shared<const std::string>(text);
  // After a refusal the same text is tried again, until Queue gives another result or
  // StopLargestHolder finds no reachable connection holding anything.
  for (const std::shared_ptr<Comm>& comm : targets) {
    // The budget is full: the connection holding the most stops sending (this one too, when it is that one).
    while (comm->Queue(copy, live, part) == Comm::QueueResult::kNoRoom && StopLargestHolder()) {
    }
  }
}

void DestinatorTable::ChooseLocked(const char* dest, bool highBandwidthOnly, std::vector<Destinator*>* chosen) {
  if (dest == nullptr) {
    for (Destinator& destinator : destinators_) {
      if (!highBandwidthOnly || destinator.highBandwidth) chosen->push_back(&destinator);
    }
    return;
  }
  const std::string_view whole(dest);
  if (whole.find(',') == std::string_view::npos) {
    Destinator* found = FindLocked(whole);
    if (found != nullptr) chosen->push_back(found);
    return;
  }
  // The whole text, then each comma-separated entry. A "dest" comes from a client's "source" and may hold millions
  // of commas: the names are sorted once and each entry looked up among them, a name chosen is marked rather than
  // searched for, and the walk ends once every destinator is chosen.
  std::vector<std::pair<std::string_view, Destinator*>> names;
  names.reserve(destinators_.size());
  for (Destinator& destinator : destinators_) names.emplace_back(MatchedName(destinator.name), &destinator);
  std::sort(names.begin(), names.end());
  std::vector<bool> taken(names.size(), false);
  // Marks by position in the sorted names, so a repeated entry adds nothing: with A, B and C in
  // the table, "A, B,A" chooses A, then B, and finds the second A taken.
  auto choose = [&](std::string_view name) {
    name = MatchedName(name);
    if (name.empty() || name.size() > limits_.maxNameLength) return;
    auto found = std::lower_bound(names.begin(), names.end(), name,
                                  [](const std::pair<std::string_view, Destinator*>& entry, std::string_view wanted) {
                                    return entry.first < wanted;
                                  });
    if (found == names.end() || found->first != name || taken[found - names.begin()]) return;
    taken[found - names.begin()] = true;
    chosen->push_back(found->second);
  };
  // Tried whole first, as a name may itself contain a comma.
  choose(whole);
  // start may equal the size once: "A," ends in an empty entry, which choose ignores. After the
  // last entry start is one past the size and the walk ends.
  for (size_t start = 0; start <= whole.size() && chosen->size() < names.size();) {
    size_t comma = whole.find(',', start);
    if (comma == std::string_view::npos) comma = whole.size();
    choose(whole.substr(start, comma - start));
    start = comma + 1;
  }
}

// RS485 and multicast names count as reached without asking further; a connection must still be
// listed and reachable. Pruning first keeps a lapsed multicast name from counting.
bool DestinatorTable::Reaches(const char* dest) {
  std::vector<Destinator*> chosen;
  pthread_mutex_lock(&mutex_);
  PruneLocked();
  ChooseLocked(dest, false, &chosen);
  bool reached = false;
  for (const Destinator* destinator : chosen) {
    if (destinator->rs485 || destinator->multicast) {
      reached = true;
    } else if (destinator->connection != 0) {
      auto found = connections_.find(destinator->connection);
      reached = found != connections_.end() && found->second->Reachable();
    }
    if (reached) break;
  }
  pthread_mutex_unlock(&mutex_);
  return reached;
}

// When nothing is held a text of any size passes, or one larger than the whole limit could never
// be charged. Otherwise, with a limit of 100 and 70 held, 30 bytes pass (70 > 70 is false) and 31
// do not (70 > 69). Testing bytes against the limit first keeps the subtraction from wrapping. A
// failed exchange reloads held, so the test is repeated on the current value.
bool DestinatorTable::ChargeOutgoing(size_t bytes) {
  size_t held = outgoing_.load();
  do {
    if (held > 0 && (bytes > limits_.outgoingBytes || held > limits_.outgoingBytes - bytes)) return false;
  } while (!outgoing_.compare_exchange_weak(held, held + bytes));
  return true;
}

void DestinatorTable::UnchargeOutgoing(size_t bytes) { outgoing_.fetch_sub(bytes); }

// Starting from 0 with a strict comparison, a connection holding nothing is never chosen; false
// then tells Route to stop retrying.
bool DestinatorTable::StopLargestHolder() {
  std::shared_ptr<Comm> largest;  // stopped outside the lock
  size_t most = 0;
  pthread_mutex_lock(&mutex_);
  for (const auto& entry : connections_) {
    const size_t held = entry.second->HeldBytes();
    if (entry.second->Reachable() && held > most) {
      most = held;
      largest = entry.second;
    }
  }
  pthread_mutex_unlock(&mutex_);
  if (!largest) return false;
  // What its client sent is still read.
  largest->StopSending("Output budget of " + std::to_string(limits_.outgoingBytes) + " bytes for all clients spent: " +
                       largest->LogName() + ", holding the most (" + std::to_string(most) + " bytes), sending stopped",
                       Comm::StopCause::kBudget);
  return true;
}

std::deque<std::string> DestinatorTable::TakeRs485Output() {
  std::deque<std::string> taken;
  pthread_mutex_lock(&mutex_);
  taken.swap(rs485Output_);
  // Cleared under the same lock that empties the queue, so the next "LiveOSD" text is accepted
  // again.
  rs485LiveImagePending_ = false;
  rs485LiveOsdPending_ = false;
  pthread_mutex_unlock(&mutex_);
  return taken;
}

std::deque<std::pair<std::string, std::string>> DestinatorTable::TakeMulticastOutput() {
  std::deque<std::pair<std::string, std::string>> taken;
  pthread_mutex_lock(&mutex_);
  taken.swap(multicastOutput_);
  pthread_mutex_unlock(&mutex_);
  return taken;
}

std::vector<Destinator> DestinatorTable::Snapshot() {
  pthread_mutex_lock(&mutex_);
  std::vector<Destinator> copy = destinators_;
  pthread_mutex_unlock(&mutex_);
  return copy;
}
