// A fixture for the monitor tests: a temporary root for the kernel files they read, and an event manager
// whose status updates are recorded, with the test Tag builders installed.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "FakeTagBuilders.h"
#include "StatusRecorder.h"
#include "TempRoot.h"
#include "core/EventManager.h"

class MonitorFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterStatusTagBuilders(fake_tags::Builders());
    events_.AddListener(&recorder_);
    root_.ShowKernelFiles();
    for (const char* folder : {"/proc", "/sys"}) mkdir(root_(folder).c_str(), 0755);
  }
  void TearDown() override { RegisterStatusTagBuilders(nullptr); }

  // Replaces a file under the root (its folder must exist).
  void WriteFile(const char* path, const std::string& content) {
    std::ofstream(root_(path), std::ios::binary | std::ios::trunc) << content;
  }

  TempRoot root_;
  EventManager events_;
  StatusRecorder recorder_;
};

using Update = StatusRecorder::Update;
