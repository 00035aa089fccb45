// One private message bus with the simulated platform's services per test executable, started before any test
// runs (so before any test thread) and stopped after the last; DBUS_SYSTEM_BUS_ADDRESS names it meanwhile.
// Include only in executables that link src/vuro. Parameters set here are what the streamer reads.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>

#include "vuro/PlatformBus.h"

class PrivateBusEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_FALSE(folder_.Path().empty()) << "cannot make a folder for the private bus";
    PlatformBus::Options options;
    options.folder = folder_.Path();
    options.parameters = [this](const std::string& name, std::string* value) {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = parameters_.find(name);
      if (it == parameters_.end()) return false;
      *value = it->second;
      return true;
    };
    started_ = bus_.Start(options);
    ASSERT_TRUE(started_) << bus_.Error();
  }
  void TearDown() override { bus_.Stop(); }

  PlatformBus& Bus() { return bus_; }
  bool Started() const { return started_; }
  void SetParameter(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    parameters_[name] = value;
  }
  void ClearParameters() {
    std::lock_guard<std::mutex> lock(mutex_);
    parameters_.clear();
  }

 private:
  // A folder of its own, removed when the executable ends.
  class Folder {
   public:
    Folder() {
      const char* base = std::getenv("TMPDIR");
      std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/privbus-XXXXXX";
      if (mkdtemp(&pattern[0]) != nullptr) path_ = pattern;
    }
    ~Folder() {
      if (!path_.empty()) rmdir(path_.c_str());
    }
    const std::string& Path() const { return path_; }

   private:
    std::string path_;
  };

  Folder folder_;
  PlatformBus bus_;
  bool started_ = false;
  std::mutex mutex_;
  std::map<std::string, std::string> parameters_;
};

// The executable's one environment, registered at static initialisation.
inline PrivateBusEnvironment* const kPrivateBus =
    static_cast<PrivateBusEnvironment*>(::testing::AddGlobalTestEnvironment(new PrivateBusEnvironment));
