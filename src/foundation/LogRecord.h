// One queued log record: formatted times, the caller's context and the message, each text an owned copy.
// Built on the caller's thread, written and destroyed by the logger's writer thread.
#pragma once

#include <cstdint>
#include <string>

// Log type, event code and an optional explicit event name.
struct LogEventInfo {
  int32_t type = 0;
  int32_t code = 0;
  std::string name;
};

class LogRecord {
 public:
  // Texts are copied; a null text is taken as empty.
  LogRecord(const char* utcTime, const char* localTime, int32_t uptime, const char* sourceFile,
            const char* equipment, const char* computer, int32_t level, const char* product, const char* actor,
            int32_t cameraId, int32_t laneId, const char* module, int32_t type, int32_t code,
            const char* eventName, const char* freeText);

  // LogTypeName of the type.
  const char* GetTypeName() const;
  // The explicit event name when not empty, else LogEventName of the code.
  const char* GetEventName() const;

  std::string utcTime;
  std::string localTime;
  int32_t uptime;
  std::string sourceFile;
  std::string equipment;
  std::string computer;
  int32_t level;
  std::string product;
  std::string actor;
  int32_t cameraId;
  int32_t laneId;
  std::string module;
  LogEventInfo event;
  std::string freeText;
};
