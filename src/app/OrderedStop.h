// The ordered stop of the process as a list of named steps, run once in the order they were added, so the
// order is one table that tests can read. A step for a service this build lacks is simply not added.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

class OrderedStop {
 public:
  void Add(std::string name, std::function<void()> step) { steps_.emplace_back(std::move(name), std::move(step)); }
  // Runs every step once; later calls do nothing.
  void Run() {
    if (ran_) return;
    ran_ = true;
    for (auto& step : steps_) {
      if (step.second) step.second();
    }
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& step : steps_) names.push_back(step.first);
    return names;
  }

 private:
  std::vector<std::pair<std::string, std::function<void()>>> steps_;
  bool ran_ = false;
};
