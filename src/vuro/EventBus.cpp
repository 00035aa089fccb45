/*
 * Passes events from many threads to callbacks on one delivery thread. Send and Inject put events
 * into queue_ through Enqueue; Run takes them one at a time and calls the subscriptions whose
 * topics equal the event's. lock_ guards the maps, queue and counters but is not held during a
 * callback, so a callback may send, subscribe or unsubscribe. Run, Unsubscribe and Flush all wait
 * on changed_, hence notify_all. Stop is final, as stopping_ is never reset.
 */
#include "vuro/EventBus.h"

#include "vuro/PlatformJournal.h"

namespace vuro {

namespace {
constexpr size_t kMaxRecords = 10000;
}

EventBus::EventBus(PlatformJournal& journal) : journal_(journal) {}

EventBus::~EventBus() { Stop(); }

void EventBus::Record(const std::string& kind, unsigned id, const EventKeys& keys) {
  // At 10000 records the oldest 1000 go at once, so the vector is shifted once per 1000 records
  // rather than for each new one.
  if (records_.size() >= kMaxRecords) records_.erase(records_.begin(), records_.begin() + kMaxRecords / 10);
  records_.push_back({kind, id, keys});
  journal_.Record("events", kind + " " + std::to_string(id) + (keys.keys.empty() ? "" : " " + keys.Describe()));
}

bool EventBus::Init(const std::string& appName) {
  std::lock_guard<std::mutex> guard(lock_);
  EventKeys name;
  EventKey key;
  key.key = "app";
  key.value.text = appName;
  name.keys.push_back(key);
  Record(failInit_ ? "init-refused" : "init", 0, name);
  // The handler's dispatcher runs from its set-up on, as the camera's does, so the process's threads stay as they
  // were once the application has begun.
  if (!failInit_) StartLocked();
  return !failInit_;
}

void EventBus::Cleanup() {
  std::lock_guard<std::mutex> guard(lock_);
  Record("cleanup", 0, EventKeys());
}

void EventBus::FailInit(bool fail) {
  std::lock_guard<std::mutex> guard(lock_);
  failInit_ = fail;
}

unsigned EventBus::Declare(const EventKeys& keys) {
  std::lock_guard<std::mutex> guard(lock_);
  // Declarations and subscriptions share one id sequence from 1, which leaves 0 for running_ to
  // mean that no callback runs.
  unsigned id = nextId_++;
  declarations_[id] = keys;
  Record("declare", id, keys);
  return id;
}

bool EventBus::Undeclare(unsigned id) {
  std::lock_guard<std::mutex> guard(lock_);
  if (declarations_.erase(id) == 0) return false;
  Record("undeclare", id, EventKeys());
  return true;
}

bool EventBus::Send(unsigned id, const EventKeys& event) {
  std::lock_guard<std::mutex> guard(lock_);
  auto declared = declarations_.find(id);
  if (declared == declarations_.end()) return false;
  // The event carries the declaration's topics with the values sent.
  EventKeys full = declared->second;
  // With topic0=a level=0 declared and level=5 sent, subscribers get topic0=a level=5, while the
  // record shows just level=5.
  for (const EventKey& key : event.keys) full.Set(key);
  Record("send", id, event);
  Enqueue(full);
  return true;
}

unsigned EventBus::Subscribe(const EventKeys& topics, EventDelivery delivery, void* callback, void* userData) {
  std::lock_guard<std::mutex> guard(lock_);
  unsigned id = nextId_++;
  subscriptions_[id] = Subscription{topics, delivery, callback, userData};
  Record("subscribe", id, topics);
  return id;
}

bool EventBus::Unsubscribe(unsigned id) {
  std::unique_lock<std::mutex> guard(lock_);
  if (subscriptions_.erase(id) == 0) return false;
  Record("unsubscribe", id, EventKeys());
  // On the bus's own thread the wait could be for the very callback that is calling, and would
  // never end.
  if (std::this_thread::get_id() != thread_.get_id())
    changed_.wait(guard, [&] { return running_ != id; });
  return true;
}

bool EventBus::Enqueue(const EventKeys& event) {
  if (stopping_ || queue_.size() >= kMaxQueued) {
    journal_.Record("platform", std::string("event dropped: ") + (stopping_ ? "the bus stopped" : "queue full") +
                                    ": " + event.Describe());
    return false;
  }
  StartLocked();
  queue_.push_back(event);
  ++queued_;
  changed_.notify_all();
  return true;
}

void EventBus::StartLocked() {
  if (started_ || stopping_) return;
  started_ = true;
  thread_ = std::thread([this] { Run(); });
}

bool EventBus::Inject(const EventKeys& event) {
  std::lock_guard<std::mutex> guard(lock_);
  Record("inject", 0, event);
  return Enqueue(event);
}

void EventBus::Flush() {
  std::unique_lock<std::mutex> guard(lock_);
  if (std::this_thread::get_id() == thread_.get_id()) return;
  // queued_ counts accepted events, not the queue's length: with 7 accepted and 5 delivered, this
  // waits until delivered_ reaches 7, and events queued later do not prolong it.
  uint64_t target = queued_;
  changed_.wait(guard, [&] { return delivered_ >= target || stopping_; });
}

void EventBus::Stop() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (stopping_) return;
    stopping_ = true;
    changed_.notify_all();
  }
  // Joined without lock_, which Run needs in order to see stopping_ and return.
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> guard(lock_);
  // Dropped events count as delivered, which keeps the counters equal once the queue is empty.
  delivered_ = queued_;
  queue_.clear();
  changed_.notify_all();
}

std::vector<EventRecord> EventBus::Records() {
  std::lock_guard<std::mutex> guard(lock_);
  return records_;
}

void EventBus::Run() {
  std::unique_lock<std::mutex> guard(lock_);
  while (true) {
    changed_.wait(guard, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    EventKeys event = std::move(queue_.front());
    queue_.pop_front();
    // Ids are gathered first because callbacks may change subscriptions_ while lock_ is released;
    // each is looked up again before its call.
    std::vector<unsigned> matching;
    for (const auto& entry : subscriptions_)
      if (entry.second.topics.TopicsEqual(event)) matching.push_back(entry.first);
    for (unsigned id : matching) {
      auto found = subscriptions_.find(id);
      if (found == subscriptions_.end() || stopping_) continue;  // unsubscribed meanwhile
      // A copy, since a callback that unsubscribes itself erases the map entry.
      Subscription subscription = found->second;
      running_ = id;
      guard.unlock();
      subscription.delivery(id, event, subscription.callback, subscription.userData);
      guard.lock();
      running_ = 0;
      changed_.notify_all();
    }
    ++delivered_;
    changed_.notify_all();
  }
}

}  // namespace vuro
