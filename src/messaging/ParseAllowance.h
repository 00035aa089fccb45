// What the receive threads' parses may build at once, counted in elements and attributes: a parse waits until the
// most its text can build fits beside the parses under way. Waiting parses go in the order they began waiting: what
// an earlier one waits for is kept from later ones (a large one waiting only for the room of the large ones keeps
// nothing from the small ones). Thread-safe; the waits end as parses end.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

struct ParseAllowanceLimits {
  size_t items = 0;       // all parses under way together
  size_t largeItems = 0;  // the large ones together, so that small texts always find room beside them
  size_t largeFrom = 0;   // a parse that can build more than this is a large one
};

class ParseAllowance {
 public:
  explicit ParseAllowance(const ParseAllowanceLimits& limits);
  ParseAllowance(const ParseAllowance&) = delete;
  ParseAllowance& operator=(const ParseAllowance&) = delete;

  // The most a text of that many bytes can build: every element or attribute takes at least 3 bytes ("</>",
  // "=\"\""). Never more than cap, where the parse stops.
  static size_t WorstCase(size_t bytes, size_t cap);

  // Holds items (at most the limit for its kind) from Take until it is destroyed.
  class Hold {
   public:
    Hold(Hold&& other) noexcept : owner_(other.owner_), items_(other.items_) { other.owner_ = nullptr; }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    Hold& operator=(Hold&&) = delete;
    ~Hold() { Release(); }
    // Gives the items back before the end of the scope.
    void Release();

   private:
    friend class ParseAllowance;
    Hold(ParseAllowance* owner, size_t items) : owner_(owner), items_(items) {}
    ParseAllowance* owner_;
    size_t items_;
  };
  // Waits until items fit, then holds them.
  Hold Take(size_t items);

  size_t InUse();
  // Parses waiting for room.
  size_t Waiting();

 private:
  struct Waiter {
    size_t items;
    bool large;
    bool granted;
  };
  void Give(size_t items);
  bool Large(size_t items) const { return items > limits_.largeFrom; }
  // Lets in the waiting parses that fit, in order; how many went. REQUIRES: mutex_.
  size_t GrantWaiting();

  const ParseAllowanceLimits limits_;
  std::mutex mutex_;
  std::condition_variable freed_;
  size_t used_ = 0;               // GUARDED_BY(mutex_)
  size_t largeUsed_ = 0;          // GUARDED_BY(mutex_)
  std::deque<Waiter*> waiting_;  // GUARDED_BY(mutex_); first come first
};
