// Sets the device's zone (TimeZone::Local) for a test and gives back the one before when it ends, also when the
// test changed it meanwhile, directly or through the time settings.
#pragma once

#include <memory>
#include <string>

#include "foundation/TimeZone.h"

class ScopedLocalZone {
 public:
  ScopedLocalZone() : saved_(TimeZone::Local()) {}
  explicit ScopedLocalZone(const std::string& text) : ScopedLocalZone() { TimeZone::SetLocal(text); }
  ~ScopedLocalZone() { TimeZone::SetLocal(saved_); }
  ScopedLocalZone(const ScopedLocalZone&) = delete;
  ScopedLocalZone& operator=(const ScopedLocalZone&) = delete;

 private:
  std::shared_ptr<const TimeZone> saved_;
};
