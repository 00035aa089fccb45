// A pointer to a replaceable object (the clock, the file calls) read without a lock and swapped safely.
// Calls go through Call; Install returns once no call on the object it replaced is still running.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

// A caller announces itself in the counter of the current epoch, then loads the installed object; Install
// stores the new object, flips the epoch and waits until the counter of the old epoch drains. A caller that
// loaded the old epoch late still loads the new object, because its announcement precedes its load. Calls
// that fall back on the default object (never destroyed) are not counted, so a swap never waits for them.
template <typename T>
class SwapGate {
 public:
  // f(object) on the installed object, or f(fallback) when none is installed.
  template <typename F>
  auto Call(T& fallback, const F& f) {
    std::atomic<int>& readers = readers_[epoch_.load() & 1U];
    readers.fetch_add(1);
    T* object = installed_.load();
    if (object == nullptr) {
      readers.fetch_sub(1);
      return f(fallback);
    }
    auto result = f(*object);
    readers.fetch_sub(1);
    return result;
  }

  // Installs object (not owned; null: the fallback). Serialised with other installs.
  void Install(T* object) {
    std::lock_guard<std::mutex> guard(installLock_);
    installed_.store(object);
    const unsigned old = epoch_.fetch_add(1) & 1U;
    while (readers_[old].load() != 0) std::this_thread::yield();
  }

 private:
  std::atomic<T*> installed_{nullptr};
  std::atomic<unsigned> epoch_{0};
  std::atomic<int> readers_[2] = {};
  std::mutex installLock_;
};
