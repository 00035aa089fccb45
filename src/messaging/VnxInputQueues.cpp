#include "messaging/VnxInputQueues.h"

#include <algorithm>
#include <cerrno>

#include "foundation/Env.h"
#include "foundation/LogClientScope.h"

namespace {

// How often a sender waiting for room looks whether it must give way.
constexpr int64_t kGiveWayCheckNs = 250LL * 1000000LL;

// Senders that are no connection; connection ids count up from 1 and never reach these.
uint64_t OwnSender(VnxInput input) {
  switch (input) {
    case VnxInput::kRs485:
      return UINT64_MAX;
    case VnxInput::kMulticast:
      return UINT64_MAX - 1;
    case VnxInput::kEthernet:
      break;
  }
  return UINT64_MAX - 2;
}

size_t IndexOf(VnxInput input) { return static_cast<size_t>(input); }

}  // namespace

VnxInputQueues& VnxInputQueues::Global() {
  // Receive threads may still push while the process ends.
  static VnxInputQueues* queues = new VnxInputQueues();
  return *queues;
}

VnxInputQueues::VnxInputQueues(size_t capacity) : VnxInputQueues([capacity] {
  VnxInputLimits limits;
  limits.textsPerSender = capacity;
  return limits;
}()) {}

VnxInputQueues::VnxInputQueues(const VnxInputLimits& limits) : limits_(limits) {
  if (limits_.textsPerSender == 0) limits_.textsPerSender = 1;
  pthread_mutex_init(&mutex_, nullptr);
  Env::InitMonotonicCond(&notEmpty_);
  Env::InitMonotonicCond(&notFull_);
}

VnxInputQueues::~VnxInputQueues() {
  pthread_cond_destroy(&notFull_);
  pthread_cond_destroy(&notEmpty_);
  pthread_mutex_destroy(&mutex_);
}

size_t VnxInputQueues::SharedPart(size_t charged) const {
  return charged > limits_.allowanceBytes ? charged - limits_.allowanceBytes : 0;
}

size_t VnxInputQueues::SharedNeed(const Sender& sender, size_t rest) const {
  const size_t held = sender.charged + sender.promised;
  return SharedPart(held + rest) - SharedPart(held);
}

void VnxInputQueues::DropIfIdle(uint64_t id) {
  auto found = senders_.find(id);
  if (found != senders_.end() && found->second.charged == 0 && found->second.texts.empty() &&
      !found->second.busy && found->second.waiting == 0) {
    senders_.erase(found);
  }
}

void VnxInputQueues::QueueTurn(uint64_t id, Sender* sender) {
  if (sender->inTurn || sender->busy || sender->texts.empty()) return;
  sender->inTurn = true;
  turns_.push_back(id);
  pthread_cond_signal(&notEmpty_);
}

size_t VnxInputQueues::OccupiedLocked(const Sender& sender) const { return SharedPart(sender.charged + sender.kept); }

size_t VnxInputQueues::RestWithinShare(const Sender& sender, size_t share) const {
  if (sender.ended || sender.frameRest == 0) return 0;
  const size_t after = sender.charged + sender.frameRest;
  return SharedPart(after) <= share ? SharedPart(after) - SharedPart(sender.charged) : 0;
}

size_t VnxInputQueues::ShareLocked() const {
  size_t holders = 0;
  for (const auto& entry : senders_) {
    if (entry.second.waiting > 0 || SharedPart(entry.second.charged) > 0) ++holders;
  }
  return limits_.sharedBytes / (holders > 0 ? holders : 1);
}

bool VnxInputQueues::KeptWaitingSince(const Sender& sender, int64_t nowNs, int64_t* sinceNs) {
  if (sender.starved && sender.starvedSinceNs >= 0) {
    *sinceNs = sender.starvedSinceNs;
    return true;
  }
  if (sender.heldGrantNs != nowNs) return false;
  *sinceNs = sender.heldGrantSinceNs;
  return true;
}

size_t VnxInputQueues::GrantWaiting() {
  const int64_t now = Env::KernelClock().MonotonicNs();
  if (waiting_.empty()) {
    // The senders' marks are read only while this is not 0.
    size_t held = 0;
    for (auto& entry : senders_) {
      entry.second.starved = false;
      held += entry.second.heldGrantNs == now ? 1 : 0;
    }
    starved_ = held;
    return 0;
  }
  size_t waitingSenders = 0;
  for (auto& entry : senders_) {
    Sender& sender = entry.second;
    sender.promised = 0;
    sender.kept = 0;
    sender.starved = false;
    if (sender.waiting > 0) ++waitingSenders;
  }
  for (auto& entry : senders_) entry.second.starvedSinceNs = -1;
  const size_t share = ShareLocked();
  const size_t ceiling = limits_.senderBytes > limits_.allowanceBytes ? limits_.senderBytes : limits_.allowanceBytes;
  size_t free = sharedUsed_ < limits_.sharedBytes ? limits_.sharedBytes - sharedUsed_ : 0;
  size_t kept = 0;  // shared room kept for the frames that wait for it
  // Once a frame within its share has waited the hold in all, frames not begun that ask more than their share keep
  // their place only among frames like them: room that the frames within their share hold need not come free.
  const int64_t holdNs = static_cast<int64_t>(limits_.holdMs) * 1000000LL;
  bool holdSpent = false;
  for (const Waiter* waiter : waiting_) {
    const Sender& sender = senders_[waiter->sender_];
    if (!waiter->granted_ && SharedPart(sender.charged + waiter->rest_) <= share &&
        sender.frameWaitedNs + now - waiter->sinceNs_ >= holdNs) {
      holdSpent = true;
    }
  }
  size_t keptBeyond = 0;  // kept, after a spent hold, for frames not begun beyond their share: from frames alike
  // What the frames under way within their share will still draw is kept from frames beyond theirs that keep no
  // place: room those took meanwhile would keep them waiting again and again.
  size_t reserved = 0;
  for (const auto& entry : senders_) reserved += RestWithinShare(entry.second, share);
  size_t granted = 0;
  size_t starved = 0;
  // Begun frames first: they need only the room there is, and what they wait for is kept from frames not begun.
  for (const bool begun : {true, false}) {
    for (Waiter* waiter : waiting_) {
      if (waiter->granted_ || waiter->begun_ != begun) continue;
      Sender& sender = senders_[waiter->sender_];
      const size_t after = sender.charged + sender.promised + waiter->rest_;
      // Waiting for its own texts to be taken: nothing is kept for it meanwhile.
      if (after > ceiling) continue;
      if (!begun && waitingSenders > 1 && SharedPart(sender.charged) > 0 && SharedPart(after) > share) continue;
      const size_t need = SharedNeed(sender, waiter->rest_);
      const bool withinShare = SharedPart(after) <= share;
      // A frame asking more than its share never makes another's frame crowd it out, and once begun it waits for
      // the rest as room comes: nothing is kept for it from frames within their share, unless it began within its
      // own (others came since) or has waited the hold in all (frames within their share passed it that long; from
      // now on they wait for it, and it gives way should one of them wait the hold). One not begun keeps its place
      // until a hold is spent.
      const bool aged = sender.frameWaitedNs + now - waiter->sinceNs_ >= holdNs;
      const bool keepsPlace =
          withinShare ||
          (begun ? (sender.frameBeganWithin && waiter->rest_ <= sender.frameRest) || aged : !holdSpent);
      size_t room = begun ? free : (free > kept ? free - kept : 0);
      if (!keepsPlace) {
        const size_t others = reserved - RestWithinShare(sender, share) + (begun ? 0 : keptBeyond);
        room = room > others ? room - others : 0;
      }
      if (need > room) {
        if (keepsPlace) {
          kept += need;
          // A begun frame's kept rest keeps others out as what it holds does (one not begun has nothing to give).
          if (begun) sender.kept += waiter->rest_;
        } else if (!begun) {
          keptBeyond += need;
        }
        sender.promised += waiter->rest_;
        // Kept out by the room others hold (not by its own texts, nor by its share).
        if (withinShare) {
          if (!sender.starved) ++starved;
          sender.starved = true;
          const int64_t since = waiter->sinceNs_ - sender.frameWaitedNs;
          if (sender.starvedSinceNs < 0 || since < sender.starvedSinceNs) sender.starvedSinceNs = since;
        }
        continue;
      }
      if (!begun) sender.frameBeganWithin = withinShare;
      reserved -= RestWithinShare(sender, share);
      sender.frameRest = waiter->rest_ - waiter->bytes_;
      sender.frameWaitedNs += now - waiter->sinceNs_;
      // Its wait ends now, at or past the hold.
      if (withinShare && now > waiter->sinceNs_ && sender.frameWaitedNs >= holdNs) {
        sender.heldGrantNs = now;
        sender.heldGrantSinceNs = now - sender.frameWaitedNs;
      }
      const size_t before = SharedPart(sender.charged);
      sender.charged += waiter->bytes_;
      charged_ += waiter->bytes_;
      const size_t added = SharedPart(sender.charged) - before;
      sharedUsed_ += added;
      free -= added < free ? added : free;
      reserved += RestWithinShare(sender, share);
      waiter->granted_ = true;
      --sender.waiting;
      ++granted;
    }
  }
  for (const auto& entry : senders_) starved += !entry.second.starved && entry.second.heldGrantNs == now ? 1 : 0;
  starved_ = starved;
  return granted;
}

VnxInputQueues::Grant VnxInputQueues::Reserve(uint64_t id, size_t bytes, const std::function<bool()>& keepWaiting) {
  return Draw(id, bytes, bytes, false, keepWaiting);
}

bool VnxInputQueues::TooLarge(size_t rest) const {
  const size_t ceiling = limits_.senderBytes > limits_.allowanceBytes ? limits_.senderBytes : limits_.allowanceBytes;
  return rest > ceiling || rest > limits_.allowanceBytes + limits_.sharedBytes;
}

void VnxInputQueues::EnterLocked(Waiter* waiter) {
  Sender& sender = senders_[waiter->sender_];
  ++sender.waiting;
  waiter->sinceNs_ = Env::KernelClock().MonotonicNs();
  // A new frame: its waits are counted afresh.
  if (!waiter->begun_) {
    sender.frameWaitedNs = 0;
    sender.frameBeganWithin = false;
  }
  waiting_.push_back(waiter);
  waiter->listed_ = true;
  // The pass may let others in too; they are woken only then.
  if (GrantWaiting() > (waiter->granted_ ? 1u : 0u)) pthread_cond_broadcast(&notFull_);
}

void VnxInputQueues::LeaveLocked(Waiter* waiter) {
  if (!waiter->listed_) return;
  waiter->listed_ = false;
  waiting_.erase(std::find(waiting_.begin(), waiting_.end(), waiter));
  if (waiter->granted_) return;
  Sender& sender = senders_[waiter->sender_];
  --sender.waiting;
  sender.frameWaitedNs += Env::KernelClock().MonotonicNs() - waiter->sinceNs_;
  // What was kept for it goes to those behind.
  if (GrantWaiting() > 0) pthread_cond_broadcast(&notFull_);
  DropIfIdle(waiter->sender_);
}

VnxInputQueues::Pending::Pending(VnxInputQueues& queues, uint64_t sender, size_t bytes, size_t rest, bool begun)
    : queues_(queues), sender_(sender), bytes_(bytes), rest_(rest < bytes ? bytes : rest), begun_(begun) {
  tooLarge_ = queues_.TooLarge(rest_);
  if (tooLarge_) return;
  pthread_mutex_lock(&queues_.mutex_);
  queues_.EnterLocked(this);
  pthread_mutex_unlock(&queues_.mutex_);
}

VnxInputQueues::Pending::Pending(VnxInputQueues& queues, uint64_t sender, size_t bytes, size_t rest, bool begun,
                                 LockedTag)
    : queues_(queues), sender_(sender), bytes_(bytes), rest_(rest < bytes ? bytes : rest), begun_(begun) {
  queues_.EnterLocked(this);
}

VnxInputQueues::Pending::~Pending() {
  if (!listed_) return;
  pthread_mutex_lock(&queues_.mutex_);
  queues_.LeaveLocked(this);
  pthread_mutex_unlock(&queues_.mutex_);
}

VnxInputQueues::Grant VnxInputQueues::Pending::State() {
  if (tooLarge_) return Grant::kTooLarge;
  if (!listed_) return granted_ ? Grant::kGranted : Grant::kGaveWay;
  pthread_mutex_lock(&queues_.mutex_);
  if (!granted_ && queues_.GrantWaiting() > 0) pthread_cond_broadcast(&queues_.notFull_);
  const bool gaveWay = !granted_ && begun_ && queues_.GivesWayLocked(sender_);
  if (granted_ || gaveWay) queues_.LeaveLocked(this);
  pthread_mutex_unlock(&queues_.mutex_);
  return granted_ ? Grant::kGranted : gaveWay ? Grant::kGaveWay : Grant::kWaiting;
}

VnxInputQueues::Grant VnxInputQueues::Draw(uint64_t id, size_t bytes, size_t rest, bool begun,
                                           const std::function<bool()>& keepWaiting) {
  if (rest < bytes) rest = bytes;
  if (TooLarge(rest)) return Grant::kTooLarge;
  pthread_mutex_lock(&mutex_);
  Pending self(*this, id, bytes, rest, begun, Pending::kLocked);
  bool gaveWay = false;
  // Timed: the frames it may keep waiting count their wait without a pass; at each look, a pass lets in what a hold
  // spent meanwhile lets pass (a wake by another's pass needs none, nor moves the next look).
  int64_t lookNs = Env::KernelClock().MonotonicNs() + kGiveWayCheckNs;
  while (!self.granted_ && keepWaiting()) {
    // Only what a frame under way holds goes with it; texts queued stay either way.
    gaveWay = begun && GivesWayLocked(id);
    if (gaveWay) break;
    if (Env::KernelClock().WaitUntil(&notFull_, &mutex_, lookNs) != ETIMEDOUT) continue;
    lookNs = Env::KernelClock().MonotonicNs() + kGiveWayCheckNs;
    if (!self.granted_ && GrantWaiting() > 0) pthread_cond_broadcast(&notFull_);
  }
  LeaveLocked(&self);
  pthread_mutex_unlock(&mutex_);
  return self.granted_ ? Grant::kGranted : gaveWay ? Grant::kGaveWay : Grant::kGaveUp;
}

int64_t VnxInputQueues::KeptWaitingLocked(uint64_t id) const {
  auto found = senders_.find(id);
  if (starved_.load() == 0 || found == senders_.end() || OccupiedLocked(found->second) <= ShareLocked()) return 0;
  const int64_t now = Env::KernelClock().MonotonicNs();
  int64_t since = -1;
  for (const auto& entry : senders_) {
    int64_t other = -1;
    if (entry.first != id && KeptWaitingSince(entry.second, now, &other) && (since < 0 || other < since)) since = other;
  }
  return since < 0 ? 0 : now - since;
}

bool VnxInputQueues::GivesWayLocked(uint64_t id) const {
  return KeptWaitingLocked(id) >= static_cast<int64_t>(limits_.holdMs) * 1000000LL;
}

void VnxInputQueues::ReleaseLocked(uint64_t id, Sender* sender, size_t bytes) {
  const size_t released = bytes < sender->charged ? bytes : sender->charged;
  sharedUsed_ -= SharedPart(sender->charged) - SharedPart(sender->charged - released);
  sender->charged -= released;
  charged_ -= released;
  DropIfIdle(id);  // may forget sender
  GrantWaiting();
  pthread_cond_broadcast(&notFull_);
}

void VnxInputQueues::Release(uint64_t id, size_t bytes) {
  pthread_mutex_lock(&mutex_);
  auto found = senders_.find(id);
  if (found != senders_.end()) {
    // The frame under way was dropped: nothing more of it will be drawn.
    found->second.frameRest = 0;
    ReleaseLocked(id, &found->second, bytes);
  }
  pthread_mutex_unlock(&mutex_);
}

void VnxInputQueues::EndSender(uint64_t id) {
  pthread_mutex_lock(&mutex_);
  auto found = senders_.find(id);
  if (found != senders_.end()) found->second.ended = true;
  pthread_mutex_unlock(&mutex_);
}

bool VnxInputQueues::Ended(uint64_t id) {
  pthread_mutex_lock(&mutex_);
  auto found = senders_.find(id);
  const bool ended = found != senders_.end() && found->second.ended;
  pthread_mutex_unlock(&mutex_);
  return ended;
}

bool VnxInputQueues::PushReserved(VnxInput input, uint64_t id, std::string text,
                                  const std::function<bool()>& keepWaiting) {
  pthread_mutex_lock(&mutex_);
  for (;;) {
    Sender& sender = senders_[id];
    if (sender.texts.size() < limits_.textsPerSender) {
      sender.texts.emplace_back(input, std::move(text));
      if (!LogClientScope::Current().empty()) sender.client = LogClientScope::Current();
      ++counts_[IndexOf(input)];
      QueueTurn(id, &sender);
      pthread_mutex_unlock(&mutex_);
      return true;
    }
    if (!keepWaiting()) break;
    pthread_cond_wait(&notFull_, &mutex_);
  }
  pthread_mutex_unlock(&mutex_);
  Release(id, text.size());
  return false;
}

bool VnxInputQueues::Push(VnxInput input, std::string text, const std::function<bool()>& keepWaiting) {
  const uint64_t id = OwnSender(input);
  if (Reserve(id, text.size(), keepWaiting) != Grant::kGranted) return false;
  return PushReserved(input, id, std::move(text), keepWaiting);
}

bool VnxInputQueues::Take(Taken* taken, int timeoutMs, const std::atomic<bool>* stopping) {
  const int64_t deadline = Env::Clock().MonotonicNs() + static_cast<int64_t>(timeoutMs) * 1000000LL;
  pthread_mutex_lock(&mutex_);
  const uint64_t wakes = wakes_;
  for (;;) {
    if (!turns_.empty()) {
      const uint64_t id = turns_.front();
      turns_.pop_front();
      Sender& sender = senders_[id];
      sender.inTurn = false;
      sender.busy = true;
      taken->input = sender.texts.front().first;
      taken->text = std::move(sender.texts.front().second);
      sender.texts.pop_front();
      --counts_[IndexOf(taken->input)];
      taken->sender = id;
      taken->charged = taken->text.size();
      taken->senderEnded = sender.ended;
      taken->client = sender.client;
      pthread_mutex_unlock(&mutex_);
      return true;
    }
    // A WakeAll ends the wait too, so a stopping consumer never waits for a clock that may not move.
    if (wakes_ != wakes || (stopping != nullptr && stopping->load()) ||
        Env::Clock().WaitUntil(&notEmpty_, &mutex_, deadline) == ETIMEDOUT)
      break;
  }
  pthread_mutex_unlock(&mutex_);
  return false;
}

void VnxInputQueues::Done(const Taken& taken) {
  pthread_mutex_lock(&mutex_);
  auto found = senders_.find(taken.sender);
  if (found != senders_.end()) {
    Sender& sender = found->second;
    sender.busy = false;
    // The next sender in turn goes first; this one queues up again behind the others.
    QueueTurn(taken.sender, &sender);
    ReleaseLocked(taken.sender, &sender, taken.charged);  // may forget sender
  }
  pthread_mutex_unlock(&mutex_);
}

bool VnxInputQueues::Pop(VnxInput* input, std::string* text, int timeoutMs) {
  Taken taken;
  if (!Take(&taken, timeoutMs)) return false;
  Done(taken);
  *input = taken.input;
  *text = std::move(taken.text);
  return true;
}

void VnxInputQueues::WakeAll() {
  pthread_mutex_lock(&mutex_);
  ++wakes_;
  pthread_cond_broadcast(&notFull_);
  pthread_cond_broadcast(&notEmpty_);
  pthread_mutex_unlock(&mutex_);
}

void VnxInputQueues::WakeConsumer() {
  pthread_mutex_lock(&mutex_);
  ++wakes_;
  pthread_cond_signal(&notEmpty_);
  pthread_mutex_unlock(&mutex_);
}

size_t VnxInputQueues::Size(VnxInput input) {
  pthread_mutex_lock(&mutex_);
  size_t size = counts_[IndexOf(input)];
  pthread_mutex_unlock(&mutex_);
  return size;
}

size_t VnxInputQueues::Waiting() {
  pthread_mutex_lock(&mutex_);
  size_t waiting = 0;
  for (const Waiter* waiter : waiting_) waiting += waiter->granted_ ? 0 : 1;
  pthread_mutex_unlock(&mutex_);
  return waiting;
}

bool VnxInputQueues::Crowding(uint64_t id) {
  if (starved_.load(std::memory_order_relaxed) == 0) return false;
  pthread_mutex_lock(&mutex_);
  bool crowding = false;
  auto found = senders_.find(id);
  if (found != senders_.end() && OccupiedLocked(found->second) > ShareLocked()) {
    const int64_t now = Env::KernelClock().MonotonicNs();
    for (const auto& entry : senders_) {
      int64_t since = -1;
      crowding = crowding || (entry.first != id && KeptWaitingSince(entry.second, now, &since));
    }
  }
  pthread_mutex_unlock(&mutex_);
  return crowding;
}

int64_t VnxInputQueues::KeptWaitingNs(uint64_t id) {
  if (starved_.load(std::memory_order_relaxed) == 0) return 0;
  pthread_mutex_lock(&mutex_);
  const int64_t kept = KeptWaitingLocked(id);
  pthread_mutex_unlock(&mutex_);
  return kept;
}

size_t VnxInputQueues::ChargedBytes() {
  pthread_mutex_lock(&mutex_);
  size_t charged = charged_;
  pthread_mutex_unlock(&mutex_);
  return charged;
}

bool VnxInputQueues::Holds(uint64_t id) {
  pthread_mutex_lock(&mutex_);
  // A sender that holds nothing is dropped from the map (DropIfIdle) or about to be.
  auto found = senders_.find(id);
  const bool holds = found != senders_.end() && (found->second.charged > 0 || !found->second.texts.empty() ||
                                                 found->second.busy || found->second.waiting > 0);
  pthread_mutex_unlock(&mutex_);
  return holds;
}
