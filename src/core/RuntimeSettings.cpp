/*
 * Provides the process-wide settings object and the parts that go beyond a single atomic access.
 */
#include "core/RuntimeSettings.h"

RuntimeSettings& RuntimeSettings::Global() {
  static RuntimeSettings* settings = new RuntimeSettings();  // never destroyed: read by late threads
  return *settings;
}

std::string RuntimeSettings::GetViewArea() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return viewArea_;
}

bool RuntimeSettings::SetViewArea(const std::string& name) {
  // A name of 127 characters passes; one of 128 is refused and the old name stays.
  if (name.size() > kMaxViewAreaLength) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  viewArea_ = name;
  return true;
}

// Repeats the member initializers, so a changed default must be changed in both places.
void RuntimeSettings::Reset() {
  statusPeriodSec_ = 900;
  minFreeMemMB_ = 20;
  drawOsd_ = true;
  clipUpload_ = false;
  SetViewArea(std::string());
}
