// The "time" configuration module (not registered by the configuration manager): Posix_TZ, TimeSource and
// NTP_Server_Address, whose live values are those of a TimeSettings (set without saving back).
#pragma once

#include "core/TableConfigModule.h"

class TimeSettings;

class ConfigModuleTime : public TableConfigModule {
 public:
  // settings must outlive the module.
  explicit ConfigModuleTime(TimeSettings& settings);
};
