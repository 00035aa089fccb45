/*
 * Runs the stop steps one after another, each on its own thread and with a deadline, so that a
 * step that hangs cannot hold up the rest. Run works out the deadline, RunUntil waits for it, and
 * a step that overruns is named in left_ and reported.
 */
#include "app/OrderedStop.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <thread>

#include "foundation/Env.h"
#include "foundation/LogEvent.h"
#include "foundation/Mutex.h"

namespace {

constexpr int64_t kMsNs = 1000000LL;

// Whether a step's work has ended; shared with its thread, which may outlive the wait for it.
struct Ending {
  Ending() {
    MutexInit(&mutex);
    Env::InitMonotonicCond(&cond);
  }
  ~Ending() {
    CondDestroy(&cond);
    MutexDestroy(&mutex);
  }
  Ending(const Ending&) = delete;
  Ending& operator=(const Ending&) = delete;
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  bool ended = false;
};

}  // namespace

bool OrderedStop::RunUntil(const std::function<void()>& work, int64_t deadlineNs) {
  auto ending = std::make_shared<Ending>();
  // Work and ending are captured by value, because a detached thread may go on using them after
  // this function has returned.
  std::thread thread([work, ending] {
    work();
    MutexLock(&ending->mutex);
    ending->ended = true;
    CondBroadcast(&ending->cond);
    MutexUnlock(&ending->mutex);
  });
  MutexLock(&ending->mutex);
  while (!ending->ended && Env::KernelClock().WaitUntil(&ending->cond, &ending->mutex, deadlineNs) != ETIMEDOUT) {
  }
  // Read under the lock after the wait, so work that ends right at the deadline still counts as
  // ended.
  const bool ended = ending->ended;
  MutexUnlock(&ending->mutex);
  if (ended) {
    thread.join();
  } else {
    thread.detach();
  }
  return ended;
}

// The earlier of two limits: the step's own time, and the whole limit less what is kept for later
// steps. If kLimitMs were 10000 and kKeptForEachLaterMs 500, two later steps of 300 and 2000 ms
// would keep 800, so this one ends by 9200 ms at the latest.
int64_t OrderedStop::DeadlineOf(size_t index, int64_t stopStartNs, int64_t startNs) const {
  int64_t keptMs = 0;
  for (size_t later = index + 1; later < steps_.size(); ++later) {
    keptMs += std::min(steps_[later].timeMs, kKeptForEachLaterMs);
  }
  return std::min(startNs + steps_[index].timeMs * kMsNs, stopStartNs + (kLimitMs - keptMs) * kMsNs);
}

bool OrderedStop::Run() {
  // A second call runs nothing and repeats the first outcome.
  if (ran_) return left_.empty();
  ran_ = true;
  const int64_t stopStart = Env::KernelClock().MonotonicNs();
  for (size_t i = 0; i < steps_.size(); ++i) {
    const Entry& entry = steps_[i];
    const int64_t start = Env::KernelClock().MonotonicNs();
    const int64_t deadline = DeadlineOf(i, stopStart, start);
    const bool held = std::find(held_.begin(), held_.end(), entry.name) != held_.end();
    Step step = entry.step;
    const bool ended = RunUntil(
        [held, step, deadline] {
          if (held) {
            // A held step never ends, so it takes the path of a hanging one; the loop is needed
            // because pause returns after a handled signal.
            for (;;) pause();
          }
          if (step) step(deadline);
        },
        deadline);
    if (ended) continue;
    left_.push_back(entry.name);
    const long long ms = static_cast<long long>((Env::KernelClock().MonotonicNs() - start) / kMsNs);
    // The console too, as the log itself may be what does not end: for a moment only, since a thread blocked in a
    // write to the console holds it.
    const std::string name = entry.name;
    RunUntil(
        [name, ms] {
          std::printf("stop step \"%s\" left after %lld ms\n", name.c_str(), ms);
          std::fflush(stdout);
        },
        Env::KernelClock().MonotonicNs() + kNoticeWaitMs * kMsNs);
    LogEvent(__FILE__, 1, "system", -1, "main", LogTypeError, 0,
             "Stop step \"%s\" has not ended within %lld ms: left", entry.name.c_str(), ms);
  }
  return left_.empty();
}

std::vector<int64_t> OrderedStop::TimesMs() const {
  std::vector<int64_t> times;
  for (const Entry& entry : steps_) times.push_back(entry.timeMs);
  return times;
}

std::vector<std::string> OrderedStop::Names() const {
  std::vector<std::string> names;
  for (const Entry& entry : steps_) names.push_back(entry.name);
  return names;
}
