#include "app/OrderedStop.h"

#include <gtest/gtest.h>

#include "app/Application.h"

namespace {

TEST(OrderedStop, RunsEachStepOnceInTheOrderAdded) {
  std::vector<int> ran;
  OrderedStop stop;
  stop.Add("first", [&] { ran.push_back(1); });
  stop.Add("second", [&] { ran.push_back(2); });
  stop.Run();
  stop.Run();
  EXPECT_EQ((std::vector<int>{1, 2}), ran);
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
