// A manual clock on which pieces of work that would each have a thread of their own (a connection's receive thread)
// take turns on the test's thread instead, so that a property drives them step by step, cheaply, and a run repeats
// exactly: each one started by Spawn runs on a stack of its own until it waits on this clock (a condition's wait, a
// descriptor's), and Settle, called by the test between moves of the clock, runs those whose wait may have ended,
// in the order they were spawned, until every one waits for what has not come. Work that waits outside this clock
// for what another piece gives (a lock held across a wait, an untimed condition) would hang the test: the code
// driven so must wait on the clock only. Threads of their own wait as on ManualTimeSource. Each piece sees its own
// log client (LogClientScope). Put the clock in place of the kernel's while pieces run; the test's thread only.
#pragma once

#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/LogClientScope.h"
#include "foundation/ManualTimeSource.h"

#if defined(__SANITIZE_ADDRESS__)
#define TURN_CLOCK_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#define TURN_CLOCK_TSAN 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TURN_CLOCK_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define TURN_CLOCK_TSAN 1
#endif
#endif
#if defined(TURN_CLOCK_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(TURN_CLOCK_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

class TurnClock : public ManualTimeSource {
 public:
  TurnClock() = default;
  ~TurnClock() override { Join(); }
  TurnClock(const TurnClock&) = delete;
  TurnClock& operator=(const TurnClock&) = delete;

  // What the pieces may wait for on a condition, as a figure that changes when it does: a piece waiting on a
  // condition looks again when it changed (or its deadline came), as a real thread would be woken. Without it, it
  // looks again after every turn of another.
  void SetWorld(std::function<uint64_t()> world) { world_ = std::move(world); }

  // Makes work a piece that takes turns, to begin at the next Settle; its number.
  size_t Spawn(std::function<void()> work) {
    turns_.emplace_back(new Turn);
    Turn* turn = turns_.back().get();
    turn->owner = this;
    turn->work = std::move(work);
    if (!Stacks().empty()) {
      turn->stack = Stacks().back();
      Stacks().pop_back();
#if defined(TURN_CLOCK_ASAN)
      // What the last piece left marked there is not this one's.
      __asan_unpoison_memory_region(turn->stack, kStackBytes);
#endif
    } else {
      // A page below it that nothing may touch: a piece that ran out of stack ends the test there.
      char* mapped = static_cast<char*>(
          mmap(nullptr, kStackBytes + kGuardBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
      if (mapped == MAP_FAILED || mprotect(mapped, kGuardBytes, PROT_NONE) != 0) Fail("no stack");
      turn->stack = mapped + kGuardBytes;
    }
    getcontext(&turn->context);
    turn->context.uc_stack.ss_sp = turn->stack;
    turn->context.uc_stack.ss_size = kStackBytes;
    turn->context.uc_link = nullptr;
    const uintptr_t address = reinterpret_cast<uintptr_t>(turn);
    makecontext(&turn->context, reinterpret_cast<void (*)()>(&TurnClock::Begin), 2,
                static_cast<unsigned>(address >> 32), static_cast<unsigned>(address & 0xffffffffu));
    // Set up now; left in the context, it would have the AddressSanitizer clear the whole stack's marks at every
    // switch into the piece.
    turn->context.uc_stack.ss_sp = nullptr;
    turn->context.uc_stack.ss_size = 0;
#if defined(TURN_CLOCK_TSAN)
    turn->fiber = __tsan_create_fiber(0);
#endif
    return turns_.size() - 1;
  }

  // Runs every piece whose wait may have ended (its descriptors have an event, its deadline has come, or, on a
  // condition, the world changed since it last looked: a piece's turn or the test changed it) until none is left.
  // Only the test makes a descriptor ready or moves the clock, so a piece waiting for descriptors is looked at once;
  // worldOnly: the test changed nothing of the descriptors since the last Settle, only the world.
  void Settle(bool worldOnly = false) {
    if (World() != worldSeen_) ++changes_;
    for (bool ran = true, first = !worldOnly; ran; first = false) {
      ran = false;
      for (const auto& turn : turns_) {
        if (!(first || turn->site != Turn::kDescriptors) || !Due(*turn)) continue;
        const uint64_t before = World();
        Run(turn.get());
        ran = true;
        if (World() != before) ++changes_;
        turn->seen = changes_;
      }
    }
    worldSeen_ = World();
  }

  // The earliest end of a piece's wait; INT64_MAX when none has one.
  int64_t NextDeadlineNs() const {
    int64_t next = INT64_MAX;
    for (const auto& turn : turns_) {
      if (turn->site == Turn::kCondition || turn->site == Turn::kDescriptors) next = std::min(next, turn->deadlineNs);
    }
    return next;
  }
  // Whether piece number waits on a condition (not for a descriptor, not ended).
  bool WaitsOnCondition(size_t number) const { return turns_[number]->site == Turn::kCondition; }
  // The clock's time at piece number's last turn; -1 before its first.
  int64_t LastTurnNs(size_t number) const { return turns_[number]->lastTurnNs; }
  bool Left(size_t number) const { return turns_[number]->site == Turn::kLeft; }

  // Runs the pieces, moving the clock to their waits' ends when nothing else is due, until every one has ended.
  void Join() {
    while (!turns_.empty()) {
      Settle();
      bool all = true;
      for (const auto& turn : turns_) all = all && turn->site == Turn::kLeft;
      if (all) break;
      const int64_t next = NextDeadlineNs();
      if (next == INT64_MAX) Fail("a piece waits for ever");
      Advance(next - MonotonicNs());
    }
    for (const auto& turn : turns_) Free(turn.get());
    turns_.clear();
  }

  int WaitUntil(pthread_cond_t* cond, pthread_mutex_t* mutex, int64_t deadlineNs) override {
    Turn* turn = current_;
    if (turn == nullptr) return ManualTimeSource::WaitUntil(cond, mutex, deadlineNs);
    if (MonotonicNs() >= deadlineNs) return ETIMEDOUT;
    pthread_mutex_unlock(mutex);
    Park(turn, Turn::kCondition, deadlineNs, nullptr, 0);
    pthread_mutex_lock(mutex);
    return MonotonicNs() >= deadlineNs ? ETIMEDOUT : 0;
  }

  int PollUntil(struct pollfd* fds, nfds_t count, int64_t deadlineNs) override {
    Turn* turn = current_;
    if (turn == nullptr) return ManualTimeSource::PollUntil(fds, count, deadlineNs);
    for (;;) {
      const int ready = poll(fds, count, 0);
      if (ready != 0 || MonotonicNs() >= deadlineNs) return ready;
      Park(turn, Turn::kDescriptors, deadlineNs, fds, count);
    }
  }

 private:
  // Enough for a receive thread's work in a sanitizer's build, which takes a good deal more stack.
  static constexpr size_t kStackBytes = 256u << 10;
  static constexpr size_t kGuardBytes = 4096;

  struct Turn {
    enum Site { kStart, kCondition, kDescriptors, kLeft };
    TurnClock* owner = nullptr;
    std::function<void()> work;
    Site site = kStart;
    int64_t deadlineNs = INT64_MAX;
    std::vector<struct pollfd> fds;
    uint64_t seen = 0;     // changes_ when it last looked
    int64_t lastTurnNs = -1;
    std::string client;    // its log client while it waits
    ucontext_t context;
    void* stack = nullptr;
    void* fiber = nullptr;  // the ThreadSanitizer's name for it
  };

  uint64_t World() { return world_ ? world_() : ++unknown_; }

  static void Fail(const char* what) {
    std::fprintf(stderr, "TurnClock: %s\n", what);
    std::abort();
  }

  bool Due(Turn& turn) {
    switch (turn.site) {
      case Turn::kStart:
        return true;
      case Turn::kCondition:
        return MonotonicNs() >= turn.deadlineNs || turn.seen != changes_;
      case Turn::kDescriptors:
        return MonotonicNs() >= turn.deadlineNs || poll(turn.fds.data(), turn.fds.size(), 0) != 0;
      case Turn::kLeft:
        return false;
    }
    return false;
  }

  // The test's side: the piece runs until it waits again or ends, with its own log client.
  void Run(Turn* turn) {
    turn->lastTurnNs = MonotonicNs();
    std::unique_ptr<LogClientScope> client(new LogClientScope(turn->client));
    current_ = turn;
#if defined(TURN_CLOCK_ASAN)
    void* fake = nullptr;
    __sanitizer_start_switch_fiber(&fake, turn->stack, kStackBytes);
#endif
#if defined(TURN_CLOCK_TSAN)
    if (testFiber_ == nullptr) testFiber_ = __tsan_get_current_fiber();
    __tsan_switch_to_fiber(turn->fiber, 0);
#endif
    swapcontext(&test_, &turn->context);
#if defined(TURN_CLOCK_ASAN)
    __sanitizer_finish_switch_fiber(fake, nullptr, nullptr);
#endif
    current_ = nullptr;
    turn->client = LogClientScope::Current();
  }

  // The piece's side: hands the turn back to the test.
  void Park(Turn* turn, Turn::Site site, int64_t deadlineNs, const struct pollfd* fds, nfds_t count) {
    turn->site = site;
    turn->deadlineNs = deadlineNs;
    turn->fds.assign(fds, fds + count);
    SwitchToTest(turn, false);
  }

  void SwitchToTest(Turn* turn, bool last) {
#if defined(TURN_CLOCK_ASAN)
    void* fake = nullptr;
    __sanitizer_start_switch_fiber(last ? nullptr : &fake, testStackBottom_, testStackBytes_);
#endif
#if defined(TURN_CLOCK_TSAN)
    __tsan_switch_to_fiber(testFiber_, 0);
#endif
    swapcontext(&turn->context, &test_);
#if defined(TURN_CLOCK_ASAN)
    __sanitizer_finish_switch_fiber(fake, &testStackBottom_, &testStackBytes_);
#endif
    (void)last;
  }

  // Where a piece begins: its work, then its last switch back (a context that returned would end the thread).
  static void Begin(unsigned high, unsigned low) {
    Turn* turn = reinterpret_cast<Turn*>(static_cast<uintptr_t>(high) << 32 | low);
    TurnClock* clock = turn->owner;
#if defined(TURN_CLOCK_ASAN)
    __sanitizer_finish_switch_fiber(nullptr, &clock->testStackBottom_, &clock->testStackBytes_);
#endif
    turn->work();
    turn->work = nullptr;
    turn->site = Turn::kLeft;
    clock->SwitchToTest(turn, true);
    Fail("a piece that ended was run again");
  }

  void Free(Turn* turn) {
#if defined(TURN_CLOCK_TSAN)
    if (turn->fiber != nullptr) __tsan_destroy_fiber(turn->fiber);
#endif
    if (turn->stack != nullptr) Stacks().push_back(turn->stack);
  }

  // Stacks of ended pieces, kept for the next ones: a property makes thousands.
  static std::vector<void*>& Stacks() {
    static std::vector<void*>* stacks = new std::vector<void*>();
    return *stacks;
  }

  static thread_local Turn* current_;
  std::vector<std::unique_ptr<Turn>> turns_;
  std::function<uint64_t()> world_;
  uint64_t changes_ = 0;
  uint64_t worldSeen_ = 0;  // the world at the end of the last Settle
  uint64_t unknown_ = 0;    // stands for the world when the test gives none: it changes at every look
  ucontext_t test_{};
#if defined(TURN_CLOCK_ASAN)
  // The test's own stack, told to AddressSanitizer at each switch back to it.
  const void* testStackBottom_ = nullptr;
  size_t testStackBytes_ = 0;
#endif
  void* testFiber_ = nullptr;
};

inline thread_local TurnClock::Turn* TurnClock::current_ = nullptr;
