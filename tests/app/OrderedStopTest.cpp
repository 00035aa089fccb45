#include "app/OrderedStop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/Application.h"
#include "foundation/Env.h"

namespace {

constexpr int64_t kMsNs = 1000000LL;

TEST(OrderedStop, RunsEachStepOnceInTheOrderAdded) {
  std::vector<int> ran;
  OrderedStop stop;
  stop.Add("first", 100, [&] { ran.push_back(1); });
  stop.Add("second", 100, [&] { ran.push_back(2); });
  EXPECT_TRUE(stop.Run());
  stop.Run();
  EXPECT_EQ((std::vector<int>{1, 2}), ran);
  EXPECT_TRUE(stop.Left().empty());
}

// A step blocked for good (held here, as a thread blocked in a call that never returns holds it) is left at the end
// of its time and named; the steps after it run, each with its own deadline.
TEST(OrderedStop, AStepThatDoesNotEndInItsTimeIsLeftAndTheNextOnesRun) {
  std::atomic<int> ran{0};
  std::atomic<int64_t> thirdDeadline{0};
  OrderedStop stop;
  stop.Add("first", 2000, [&] { ++ran; });
  stop.Add("blocked", 150, [&] { ++ran; });
  stop.Add("third", 2000, [&](int64_t deadline) {
    thirdDeadline = deadline;
    ++ran;
  });
  stop.Hold({"blocked"});
  const int64_t begun = Env::KernelClock().MonotonicNs();
  EXPECT_FALSE(stop.Run());
  const int64_t spent = Env::KernelClock().MonotonicNs() - begun;
  EXPECT_EQ((std::vector<std::string>{"blocked"}), stop.Left());
  EXPECT_EQ(2, ran.load());  // the held step's own work never ran
  EXPECT_GE(spent, 150 * kMsNs);
  EXPECT_LT(spent, 2000 * kMsNs);  // the held step's time, not the others'
  EXPECT_GE(thirdDeadline.load(), begun + 150 * kMsNs + 2000 * kMsNs);
}

// Whatever a step is blocked in, the stop ends within its limit, and each step, even after earlier ones that took
// all their time, keeps its share (its own time, or the time kept back for it when longer): the last one, which
// shuts the log down, always runs.
TEST(OrderedStop, EveryStepKeepsItsShareWithinTheLimitWhateverTheOnesBeforeItTook) {
  const struct {
    const char* name;
    std::vector<int64_t> timesMs;
  } cases[] = {
      {"the program's steps", {}},
      {"one long step", {20000}},
      {"long steps first", {9000, 9000, 500, 100, 1000}},
      {"short steps", {50, 50, 50}},
      {"many", std::vector<int64_t>(20, 1000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OrderedStop stop;
    std::vector<int64_t> times = c.timesMs;
    if (times.empty()) {
      // The program's own table, with each step's time as it gives it.
      const std::vector<int64_t> program = Application::StopTimesMs();
      ASSERT_EQ(Application::StopOrder().size(), program.size());
      times = program;
    }
    for (int64_t ms : times) stop.Add("step", ms, [] {});
    const int64_t stopStart = 1000 * kMsNs;
    int64_t start = stopStart;
    for (size_t i = 0; i < times.size(); ++i) {
      const int64_t deadline = stop.DeadlineOf(i, stopStart, start);
      EXPECT_LE(deadline, start + times[i] * kMsNs) << i;
      EXPECT_GE(deadline, start + std::min(times[i], OrderedStop::kKeptForEachLaterMs) * kMsNs) << i;
      EXPECT_LE(deadline, stopStart + OrderedStop::kLimitMs * kMsNs) << i;
      start = deadline;  // it took all its time
    }
  }
}

// The analysis goes first, while every client is served, so its last messages reach them; the network services
// go before the threads that feed them, the analysis before the platform services it draws on, and the log's last line before logging stops; the backup requests waiting are answered while the
// clients are still connected.
TEST(OrderedStop, TheApplicationStopsInItsFixedOrder) {
  EXPECT_EQ((std::vector<std::string>{"log signal", "backup requests", "capture stream and analysis instance",
                                      "stop flags", "XML-over-TCP service", "HTTP service", "data push",
                                      "backup service and incident writer", "processing and housekeeping threads",
                                      "PTZ, view area and platform event", "router taps", "platform event handler",
                                      "end of application", "uptime counters"}),
            Application::StopOrder());
}

}  // namespace
