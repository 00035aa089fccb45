// The platform's event service: declarations and sent events of the application (recorded), subscriptions,
// and events injected by tests and the control FIFO. Callbacks run on the bus's own thread in injection order.
// Thread-safe. The delivery queue holds at most kMaxQueued events; an event beyond is refused (logged).
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vuro/EventKeys.h"

namespace vuro {

class PlatformJournal;

// Delivers one event to one subscription; the bus owns nothing the callback receives.
typedef void (*EventDelivery)(unsigned subscription, const EventKeys& event, void* callback, void* userData);

struct EventRecord {
  std::string kind;  // "declare", "send", "undeclare", "subscribe", "unsubscribe", "inject", "init", "cleanup"
  unsigned id = 0;
  EventKeys keys;
};

class EventBus {
 public:
  explicit EventBus(PlatformJournal& journal);
  ~EventBus();
  EventBus(const EventBus&) = delete;
  EventBus& operator=(const EventBus&) = delete;

  // event_handler_init: false when scripted to fail.
  bool Init(const std::string& appName);
  void Cleanup();
  void FailInit(bool fail);

  unsigned Declare(const EventKeys& keys);
  bool Undeclare(unsigned id);
  // Records the event and delivers it to matching subscriptions; false for an unknown declaration.
  bool Send(unsigned id, const EventKeys& event);
  unsigned Subscribe(const EventKeys& topics, EventDelivery delivery, void* callback, void* userData);
  // Returns when no callback of the subscription runs or will run (from another thread than the bus's).
  bool Unsubscribe(unsigned id);
  // Queues an event for delivery; false when the queue is full or the bus stopped.
  bool Inject(const EventKeys& event);
  // Returns when every event queued before the call has been delivered.
  void Flush();
  // Ends the delivery thread; queued events are dropped.
  void Stop();

  std::vector<EventRecord> Records();
  static constexpr size_t kMaxQueued = 1024;

 private:
  struct Subscription {
    EventKeys topics;
    EventDelivery delivery;
    void* callback;
    void* userData;
  };
  void Record(const std::string& kind, unsigned id, const EventKeys& keys);  // REQUIRES: lock_ held
  bool Enqueue(const EventKeys& event);                                      // REQUIRES: lock_ held
  void StartLocked();                                                        // REQUIRES: lock_ held
  void Run();

  PlatformJournal& journal_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::thread thread_;
  bool started_ = false;
  bool stopping_ = false;
  bool failInit_ = false;
  unsigned nextId_ = 1;
  std::map<unsigned, EventKeys> declarations_;
  std::map<unsigned, Subscription> subscriptions_;
  std::deque<EventKeys> queue_;
  uint64_t queued_ = 0;
  uint64_t delivered_ = 0;
  unsigned running_ = 0;  // subscription whose callback runs now
  std::vector<EventRecord> records_;
};

}  // namespace vuro
