// The one way into the analysis: whole VNX request texts, appended by any thread and handed in arrival order to
// the analysis instance by the capture loop. Texts are charged to who asked (the appending thread's LogClientScope:
// a peer's address, all its connections together, or a link), and so are their answers, from the queueing until
// the frame that answers them has handed them on. Every client may always hold a small allowance; beyond it the
// clients share one room, each at most its part of it, and wait for room in the order they began waiting. The
// program's own texts (no client) are never refused. Any thread.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

class TimeSource;

struct AnalysisQueueLimits {
  // Texts, bytes and answer bytes beyond the allowances, for all clients together.
  size_t sharedTexts = 256;
  size_t sharedBytes = 32u * 1024u * 1024u;
  // Answers waiting for their frame: with what a client's outgoing list may hold before commands wait for it,
  // they stay within the list's bound.
  size_t sharedAnswerBytes = 4u * 1024u * 1024u;
  // What every client may always hold outside the shared room (a short request gets in during a flood; one
  // uncompressed image of the demo's analysis size).
  size_t allowanceTexts = 2;
  size_t allowanceBytes = 64u * 1024u;
  size_t allowanceAnswerBytes = 256u * 1024u;
  // Clients holding their allowance at once; others get only shared room.
  size_t allowanceClients = 128;
  // A client listed as waiting that has not asked again for this long no longer waits.
  int64_t waiterLapseMs = 1000;
};

class ImageProcessingCommandQueue {
 public:
  // The shared room's texts.
  static constexpr size_t kDefaultCapacity = 256;
  // A small answer ("Tuning", "State", a mask's acknowledgement): what an answer that is no image is counted.
  static constexpr size_t kSmallAnswerBytes = 4096;

  // The process-wide queue.
  static ImageProcessingCommandQueue& Global();

  // capacity: the shared room's texts. clock: null for the kernel's monotonic clock.
  explicit ImageProcessingCommandQueue(size_t capacity = kDefaultCapacity);
  explicit ImageProcessingCommandQueue(const AnalysisQueueLimits& limits, TimeSource* clock = nullptr);
  virtual ~ImageProcessingCommandQueue();
  ImageProcessingCommandQueue(const ImageProcessingCommandQueue&) = delete;
  ImageProcessingCommandQueue& operator=(const ImageProcessingCommandQueue&) = delete;

  // kQueued; kBusy: the asking client has no room now (over its share, or behind clients waiting); kRefused: the
  // text is null or larger than all the room there is. Either way the client shares the room for the lapse.
  enum class Outcome { kQueued, kBusy, kRefused };
  // Takes a text made with array new; the queue owns it from now on, also when it refuses it (then freed and
  // logged, in the asker's scope). The text counts its length or weight bytes, whichever is more (a producer that
  // parsed it knows what its tree costs), and the answers EstimateAnswers gives it.
  Outcome Offer(char* text, size_t weight = 0);
  // Offer; true when queued.
  bool Append(char* text, size_t weight = 0);
  // Appends a copy of text.
  bool AppendCopy(const char* text, size_t weight = 0);
  // Appends a copy of a request of the program's own (what the analysis writes for it is nobody's) that a client's
  // act made it ask, such as the live stream's start or stop for a viewer: a refusal is that client's line.
  bool AppendOwnFor(const char* text, const std::string& causedBy);

  // Whether a text of that weight and answers may be queued for client now. When not, the client is listed as
  // waiting, in the order it began, for as long as it asks again within the lapse; while it waits, clients that
  // began later (and those that ask without waiting) take no room it needs beyond their allowance.
  bool Admits(const std::string& client, size_t weight, size_t answers);
  // What the answers to a text will take: for each "ReqCurImage" an image of the analysis size (raw for
  // "UNCOMPRESSED", else a JPEG's bound), else one small answer.
  size_t EstimateAnswers(const char* text) const;
  // The analysis size, for EstimateAnswers: width x height pixels of bytesPerPixel.
  void SetFrameSize(int width, int height, size_t bytesPerPixel);
  // Called, outside the lock, each time room comes while clients wait (the processing loop's wake).
  void SetOnRoom(std::function<void()> onRoom);

  // Capture loop: hands every waiting text, in order, to consume within its asker's LogClientScope and frees it;
  // the queue stays locked meanwhile, so texts appended during a drain wait for the next one. Their answers stay
  // charged until AnswersHanded. Returns the number handed.
  int Drain(const std::function<void(const char* text)>& consume);
  // Capture loop, once the frame has run: the answers of the texts drained before have been handed on.
  void AnswersHanded();

  size_t Size();
  size_t Bytes();
  size_t Capacity() const { return limits_.sharedTexts; }

  // What a client holds: its texts queued, their bytes, and the answers charged to it (queued or being answered).
  struct Held {
    size_t texts = 0;
    size_t bytes = 0;
    size_t answers = 0;
  };
  // Every client holding something (the program's own as ""), and the clients waiting, first first.
  std::map<std::string, Held> Clients();
  std::vector<std::string> Waiting();

 private:
  // Offer of a text asked by client (empty: the program); a refusal is logged as causedBy's line.
  Outcome OfferAs(char* text, size_t weight, std::string client, const std::string& causedBy);

  struct Entry {
    char* text;
    size_t counted;      // the bytes it counts
    size_t answers;      // the answer bytes charged for it
    std::string client;  // who asked: the appending thread's log client
  };
  struct Waiter {
    std::string client;
    Held need;  // one text of its bytes and answers
    int64_t askedNs = 0;
  };
  struct Account {
    Held held;
    bool allowance = false;  // holds an allowance slot
  };
  // The room a client's text of that need finds: with allowance, else within its share and the shared room left
  // beside those waiting before it. REQUIRES: mutex_.
  bool FitsLocked(const std::string& client, const Held& need) const;
  // Shared part of what an account holds, with the need added. REQUIRES: mutex_.
  Held SharedPart(const Account* account, const Held& need) const;
  // Whether the need could never fit. REQUIRES: mutex_.
  bool TooLargeLocked(const Held& need) const;
  // Drops the waiters that stopped asking. REQUIRES: mutex_.
  void PruneWaitersLocked(int64_t nowNs);
  void ChargeLocked(const std::string& client, const Held& need);
  void UnchargeLocked(const std::string& client, const Held& need);
  size_t ClampAnswers(size_t answers) const;
  // After room came: whether someone waits for it (the wake then goes out).
  bool WaitersLocked() const { return !waiters_.empty(); }
  void WakeWaiters(bool waiting);

  AnalysisQueueLimits limits_;
  TimeSource* clock_;
  mutable pthread_mutex_t mutex_;
  std::deque<Entry> texts_;                    // GUARDED_BY(mutex_)
  std::vector<Entry> answering_;               // GUARDED_BY(mutex_): drained, their answers charged until handed
  size_t bytes_ = 0;                           // GUARDED_BY(mutex_)
  std::map<std::string, Account> accounts_;    // GUARDED_BY(mutex_)
  size_t allowances_ = 0;                      // GUARDED_BY(mutex_): accounts holding an allowance slot
  std::deque<Waiter> waiters_;                 // GUARDED_BY(mutex_)
  // Clients that offered a text and when they last did: each shares the room for the lapse, so that a client that
  // waits, woken as each drain makes room, does not take all of it as its only sharer from one that cannot wait
  // (HTTP's, refused instead) and asks between frames.
  std::map<std::string, int64_t> askers_;      // GUARDED_BY(mutex_)
  size_t rawImageBytes_;                       // GUARDED_BY(mutex_)
  size_t jpegImageBytes_;                      // GUARDED_BY(mutex_)
  std::function<void()> onRoom_;               // GUARDED_BY(mutex_)
};
