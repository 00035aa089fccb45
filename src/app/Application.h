// The whole life of the process on the camera platform: the start-up steps in their fixed order, the capture
// loop on the calling thread until a stop is requested, and the ordered stop. main() only calls Run.
// One object per process; not thread-safe itself (its services are).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/OrderedStop.h"

class Application {
 public:
  Application();
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // The process: usage and 2 for any argument; 1 when the platform or its event handler cannot start;
  // 0 after the ordered stop.
  int Run(int argc, char** argv);

  // The names of the ordered-stop steps in the order they run, and the time each has (ms).
  static std::vector<std::string> StopOrder();
  static std::vector<int64_t> StopTimesMs();

 private:
  struct Services;
  int RunOnPlatform(const std::string& appName);
  bool Start(const std::string& appName);
  void BuildStopSteps();

  std::unique_ptr<Services> s_;
  OrderedStop stop_;
};
