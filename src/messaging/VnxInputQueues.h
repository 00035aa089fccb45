// The received VNX texts waiting for the processing loop, kept per sender (one XML-over-TCP connection, the RS485
// link, multicast) and bounded in bytes as well as in texts. A sender is charged the bytes of a frame as they
// arrive, before it holds them, and waits while its share or the shared budget is spent, so a flood slows that
// sender (TCP back-pressure) instead of losing texts or memory, and an announced length alone holds nothing. Frames
// that wait for room are let in in the order they began waiting: the rest of a waiting frame is kept for it before
// any later frame takes room, and while others wait a sender's new frame may not take more than its share. The
// one consumer takes the senders' texts in turn, one text of a sender at a time; a text stays charged until the
// consumer is done with it. Any thread.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

enum class VnxInput { kRs485, kEthernet, kMulticast };

struct VnxInputLimits {
  // Texts one sender may have waiting.
  size_t textsPerSender = 1024;
  // Bytes every sender may hold outside the shared budget: a short request always gets in.
  size_t allowanceBytes = 64u * 1024u;
  // Bytes beyond the allowances, for all senders together.
  size_t sharedBytes = 32u * 1024u * 1024u;
  // Bytes one sender may hold at most (allowance included): one largest frame.
  size_t senderBytes = 16u * 1024u * 1024u;
  // How long a frame within its share waits for room in all before a sender holding more than its share gives way
  // (on the link's clock): one waiting for room itself stops waiting (Grant::kGaveWay), one reading is told by
  // KeptWaitingNs.
  int64_t holdMs = 3000;
};

class VnxInputQueues {
 public:
  static constexpr size_t kDefaultCapacity = 1024;

  // The process-wide queues (EthernetInputQueue, Rs485InputQueue, MulticastInputQueue).
  static VnxInputQueues& Global();

  // capacity: texts per sender; the byte limits keep their product values.
  explicit VnxInputQueues(size_t capacity = kDefaultCapacity);
  explicit VnxInputQueues(const VnxInputLimits& limits);
  ~VnxInputQueues();
  VnxInputQueues(const VnxInputQueues&) = delete;
  VnxInputQueues& operator=(const VnxInputQueues&) = delete;

  // kGaveWay: the sender held more than its share while a frame of another waited too long for room (the frame
  // under way is to be closed); kWaiting: only Pending::State says it.
  enum class Grant { kGranted, kTooLarge, kGaveUp, kGaveWay, kWaiting };
  // Charges bytes to sender, waiting while its share or the shared budget lacks room and keepWaiting() holds
  // (checked again after every release and WakeAll). kTooLarge at once when they could never fit.
  Grant Reserve(uint64_t sender, size_t bytes, const std::function<bool()>& keepWaiting);
  // Charges the next bytes of a frame as they arrive: waits until the rest of the frame (rest bytes, these
  // included) would fit, but charges only bytes, so bytes that were only announced hold nothing. Waiting frames
  // go in the order they began waiting, a begun frame asking more than its share keeping no room from later ones.
  // A frame not yet begun (its first bytes) fits only beside the rests of the frames waiting before it and of
  // begun frames waiting (after a spent hold, one asking more than its share only beside frames like it), and,
  // while other senders wait, only within its sender's share of the shared budget (the budget split between the
  // senders holding some of it or waiting; a sender holding none of it may always begin one frame). A begun frame needs only the room there is, so frames that
  // began can always end (the last one let through fits, and every one let through before it fits again once the
  // later ones are taken). A frame whose rest would go beyond its sender's share never takes the room the rests
  // of frames under way within their share will still draw. kTooLarge at once when the rest could never fit.
  Grant Draw(uint64_t sender, size_t bytes, size_t rest, bool begun, const std::function<bool()>& keepWaiting);
  // Draw's wait for room, polled by its caller instead of blocking (a caller that drives time itself): listed from
  // construction as Draw lists it, until State finds it granted; one not granted gives up when destroyed. One thread.
  class Pending {
   public:
    Pending(VnxInputQueues& queues, uint64_t sender, size_t bytes, size_t rest, bool begun);
    ~Pending();
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    // kGranted (its bytes charged), kTooLarge, kGaveWay (no longer listed) or kWaiting.
    Grant State();

   private:
    friend class VnxInputQueues;
    // Draw's own, made with the queues' mutex held.
    enum LockedTag { kLocked };
    Pending(VnxInputQueues& queues, uint64_t sender, size_t bytes, size_t rest, bool begun, LockedTag);

    VnxInputQueues& queues_;
    uint64_t sender_;
    size_t bytes_;
    size_t rest_;
    bool begun_;
    int64_t sinceNs_ = 0;  // when it was listed, on the link's clock
    bool granted_ = false;
    bool listed_ = false;
    bool tooLarge_ = false;
  };
  // Gives back bytes a sender's frame under way or its text held (the frame was dropped).
  void Release(uint64_t sender, size_t bytes);
  // The sender will send nothing more (its connection has ended); its texts still wait and are marked.
  void EndSender(uint64_t sender);
  // Whether EndSender was called for a sender that still has texts or bytes here.
  bool Ended(uint64_t sender);
  // Queues a text whose size sender has reserved, waiting while sender has textsPerSender texts queued. False when
  // it gave up: the text is dropped and its bytes released. The text carries the calling thread's log client
  // (LogClientScope), so that what is run for it counts for that client also once the sender has gone.
  bool PushReserved(VnxInput input, uint64_t sender, std::string text, const std::function<bool()>& keepWaiting);
  // Reserve and PushReserved for the input's own sender (the RS485 link, multicast, or one XML-over-TCP sender).
  bool Push(VnxInput input, std::string text, const std::function<bool()>& keepWaiting);
  // A text handed to the consumer; its bytes stay charged until Done.
  struct Taken {
    VnxInput input = VnxInput::kEthernet;
    uint64_t sender = 0;
    std::string text;
    size_t charged = 0;
    bool senderEnded = false;
    std::string client;  // the log client of the thread that queued it; empty for none
  };
  // Takes the oldest text of the next sender in turn that has no text under way; that sender is passed over until
  // Done. Waits at most timeoutMs (monotonic clock of Env) for one; false when none came. A set stopping flag
  // ends the wait: it is read under the queues' lock, so a WakeAll after setting it is never missed.
  bool Take(Taken* taken, int timeoutMs, const std::atomic<bool>* stopping = nullptr);
  // The consumer is done with a taken text: its bytes are released and its sender is in turn again.
  void Done(const Taken& taken);
  // Take and Done at once.
  bool Pop(VnxInput* input, std::string* text, int timeoutMs);
  // Wakes every waiting producer so that it looks at its condition again, and ends the consumer's wait.
  void WakeAll();
  // Ends the consumer's wait in Take (for work that ended elsewhere), leaving the producers be.
  void WakeConsumer();
  size_t Size(VnxInput input);
  // Bytes charged to every sender together.
  size_t ChargedBytes();
  size_t Capacity() const { return limits_.textsPerSender; }
  // Frames waiting for room.
  size_t Waiting();
  // Whether the sender has anything here: bytes of a frame under way, a frame waiting for room, texts waiting or
  // one being handled.
  bool Holds(uint64_t sender);
  // Whether frames of other senders wait for room while sender holds more than its share of the shared budget
  // (as Draw splits it), counting the room kept for the rest of its begun frame: it then keeps them waiting. Only
  // frames that ask no more than their own share count as kept waiting. Takes no lock while no frame waits for room.
  bool Crowding(uint64_t sender);
  // How long, in all, the longest waiting of the frames that sender keeps waiting (as Crowding counts them) has
  // waited for room, on the link's clock; 0 when it keeps none.
  int64_t KeptWaitingNs(uint64_t sender);

 private:
  struct Sender {
    std::deque<std::pair<VnxInput, std::string>> texts;
    std::string client;  // the log client that queued its texts (one sender is one connection or link)
    size_t charged = 0;
    size_t waiting = 0;   // its frames waiting for room, not yet let in
    size_t promised = 0;  // during a grant pass: the rests of its frames kept before the one looked at
    size_t kept = 0;      // after a grant pass: the rest of its begun frame that room is kept for from others
    bool starved = false;  // after a grant pass: a frame of it within its share waits for shared room others hold
    int64_t starvedSinceNs = -1;  // after a grant pass: when its longest starved frame would have begun waiting, had
                                  // it waited at one stretch (its frame's earlier waits counted); -1 when none
    int64_t frameWaitedNs = 0;    // its frame's finished waits for room
    int64_t heldGrantNs = -1;       // when a wait of a frame of it within its share, at or past the hold in all,
                                    // ended in room
    int64_t heldGrantSinceNs = -1;  // when that frame would have begun waiting, had it waited at one stretch
    bool frameBeganWithin = false;  // its frame under way began within its share: it keeps its place
    size_t frameRest = 0;           // what that frame still needs after its grants (a later draw asking more is
                                    // another frame)
    bool inTurn = false;   // listed in turns_
    bool busy = false;    // a text of it is under way (taken, not done)
    bool ended = false;
  };
  // A frame waiting for room: its Pending, listed in waiting_ while it waits.
  using Waiter = Pending;
  // Whether rest more could ever fit one sender and the budget.
  bool TooLarge(size_t rest) const;
  // Whether a frame of the sender within its share waits for room others hold (as the last grant pass found), or
  // got room at this very instant having waited the hold in all: whoever looks at the instant the hold is reached
  // sees it, before or after that frame's grant. Since when it waited, had it waited at one stretch. REQUIRES: mutex_.
  static bool KeptWaitingSince(const Sender& sender, int64_t nowNs, int64_t* sinceNs);
  // KeptWaitingNs. REQUIRES: mutex_.
  int64_t KeptWaitingLocked(uint64_t id) const;
  // Whether a sender waiting for room must give way now. REQUIRES: mutex_.
  bool GivesWayLocked(uint64_t id) const;
  // Lists the waiter and lets in what may go. REQUIRES: mutex_.
  void EnterLocked(Waiter* waiter);
  // Takes the waiter off the list; what was kept for it, when not granted, goes to those behind. REQUIRES: mutex_.
  void LeaveLocked(Waiter* waiter);
  size_t SharedPart(size_t charged) const;
  // Shared room the sender holds or has kept for its begun frame's rest: what it keeps from others. REQUIRES: mutex_.
  size_t OccupiedLocked(const Sender& sender) const;
  // The shared budget split between the senders that hold some of it or wait for it. REQUIRES: mutex_.
  size_t ShareLocked() const;
  // Shared bytes the rest of the sender's frame under way will still draw when it stays within share; 0 when it
  // would not, or no frame is under way. REQUIRES: mutex_.
  size_t RestWithinShare(const Sender& sender, size_t share) const;
  // Shared bytes that rest more would add to what the sender holds and is promised.
  size_t SharedNeed(const Sender& sender, size_t rest) const;
  // Lets the waiting frames in that may go, in order, keeping the rests of those that wait for room before later
  // ones; how many went. REQUIRES: mutex_.
  size_t GrantWaiting();
  void DropIfIdle(uint64_t id);
  // Lists the sender in turn when it has texts and none under way. REQUIRES: mutex_.
  void QueueTurn(uint64_t id, Sender* sender);
  // Gives back bytes (at most what the sender is charged) and wakes the senders waiting for room. REQUIRES: mutex_.
  void ReleaseLocked(uint64_t id, Sender* sender, size_t bytes);

  VnxInputLimits limits_;
  pthread_mutex_t mutex_;
  pthread_cond_t notEmpty_;
  pthread_cond_t notFull_;
  std::map<uint64_t, Sender> senders_;  // GUARDED_BY(mutex_)
  std::deque<uint64_t> turns_;          // GUARDED_BY(mutex_); senders with texts and none under way, next first
  std::deque<Waiter*> waiting_;         // GUARDED_BY(mutex_); frames waiting for room, first come first
  size_t sharedUsed_ = 0;               // GUARDED_BY(mutex_)
  size_t charged_ = 0;                  // GUARDED_BY(mutex_)
  size_t counts_[3] = {0, 0, 0};        // GUARDED_BY(mutex_); texts per input
  uint64_t wakes_ = 0;                  // GUARDED_BY(mutex_); counts WakeAll calls
  std::atomic<size_t> starved_{0};      // written under mutex_: senders the last grant pass found kept waiting (as
                                        // KeptWaitingSince tells)
};
