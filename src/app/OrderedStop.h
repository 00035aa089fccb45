// The ordered stop of the process as a list of named steps, run once in the order they were added, so the
// order is one table that tests can read. A step for a service this build lacks is simply not added.
// Every stop ends in seconds, whatever a thread is blocked in: each step runs on a thread of its own and has its
// time on the kernel's clock; one that has not ended in it is named in the log and left, and the next begins. The
// whole stop ends within kLimitMs of its start, each step keeping a little time back for those after it.
// Run from one thread; a step left goes on beside the later ones (its thread is never joined).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class OrderedStop {
 public:
  // A step gets the time on the kernel's clock by which it should end (its waits end by then).
  using Step = std::function<void(int64_t deadlineNs)>;
  // The whole stop, from the start of its first step to the end of its last.
  static constexpr int64_t kLimitMs = 8500;
  // What each step keeps back for every step after it (its own time when shorter).
  static constexpr int64_t kKeptForEachLaterMs = 200;
  // How long the console may take to show that a step was left (beyond the limit: a stop with a step left ends
  // without stopping the platform, whose time this takes).
  static constexpr int64_t kNoticeWaitMs = 50;

  void Add(std::string name, int64_t timeMs, Step step) {
    steps_.push_back(Entry{std::move(name), timeMs, std::move(step)});
  }
  void Add(std::string name, int64_t timeMs, std::function<void()> step) {
    Add(std::move(name), timeMs, Step([step](int64_t) {
          if (step) step();
        }));
  }
  // Steps named here block for good instead of running (a test's way to hold one).
  void Hold(std::vector<std::string> names) { held_ = std::move(names); }
  // Runs every step once; later calls do nothing. True when every step ended in its time.
  bool Run();
  std::vector<std::string> Names() const;
  std::vector<int64_t> TimesMs() const;
  // The steps that had not ended in their time, in order.
  const std::vector<std::string>& Left() const { return left_; }
  // When the step that starts at startNs must end: its own time, or earlier, so that the steps after it keep
  // theirs within the stop's limit (which began at stopStartNs). Index is the step's place.
  int64_t DeadlineOf(size_t index, int64_t stopStartNs, int64_t startNs) const;
  // Runs work on a thread of its own until it ends or the kernel's clock reaches deadlineNs; true when it ended.
  // Work that has not ended is left running (its thread detached).
  static bool RunUntil(const std::function<void()>& work, int64_t deadlineNs);

 private:
  struct Entry {
    std::string name;
    int64_t timeMs;
    Step step;
  };
  std::vector<Entry> steps_;
  std::vector<std::string> held_;
  std::vector<std::string> left_;
  bool ran_ = false;
};
