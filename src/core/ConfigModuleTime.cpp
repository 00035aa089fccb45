/*
 * Ties the "time" module's parameters to getters and setters of a TimeSettings object, so reading
 * or setting a parameter works directly on that object.
 */
#include "core/ConfigModuleTime.h"

#include "core/TimeSettings.h"

ConfigModuleTime::ConfigModuleTime(TimeSettings& settings) : TableConfigModule("time", "System") {
  SetRestartNeeded(true);
  // The lambdas below keep this address, so the settings object must outlive the module.
  TimeSettings* t = &settings;
  AddString(
      "Posix_TZ", "", 1, [t] { return t->GetTimezone(); },
      [t](const std::string& text) { t->SetTimezone(text.c_str(), false); }, TimeSettings::kMaxTimezoneLength);
  AddString(
      "TimeSource", "Vantrel", 1, [t] { return t->GetTimeSource(); },
      [t](const std::string& text) { t->SetTimeSource(text.c_str(), false); }, 0,
      Fixed({"NTP", "Vantrel", "Communication Board"}));
  AddString(
      "NTP_Server_Address", "", 1, [t] { return t->GetNtpServer(); },
      [t](const std::string& text) { t->SetNtpServer(text.c_str(), false); }, TimeSettings::kMaxServerLength);
}
