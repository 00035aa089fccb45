/*
 * Copies the caller's texts into one record that can outlive the call and be moved through the
 * Logger's queue to the writer thread. The type and event names are looked up only when asked for.
 */
#include "foundation/LogRecord.h"

#include "foundation/LogVocabulary.h"

namespace {
// Constructing a std::string from a null pointer is undefined, hence the test.
std::string Copy(const char* text) { return text != nullptr ? std::string(text) : std::string(); }
}  // namespace

LogRecord::LogRecord(const char* utcTime_, const char* localTime_, int32_t uptime_, const char* sourceFile_,
                     const char* equipment_, const char* computer_, int32_t level_, const char* product_,
                     const char* actor_, int32_t cameraId_, int32_t laneId_, const char* module_, int32_t type,
                     int32_t code, const char* eventName, const char* freeText_)
    : utcTime(Copy(utcTime_)),
      localTime(Copy(localTime_)),
      uptime(uptime_),
      sourceFile(Copy(sourceFile_)),
      equipment(Copy(equipment_)),
      computer(Copy(computer_)),
      level(level_),
      product(Copy(product_)),
      actor(Copy(actor_)),
      cameraId(cameraId_),
      laneId(laneId_),
      module(Copy(module_)),
      freeText(Copy(freeText_)) {
  event.type = type;
  event.code = code;
  event.name = Copy(eventName);
}

const char* LogRecord::GetTypeName() const { return LogTypeName(event.type); }

// An explicit name is returned as a pointer into this record, valid only while the record lives
// and its name is unchanged.
const char* LogRecord::GetEventName() const {
  return event.name.empty() ? LogEventName(event.code) : event.name.c_str();
}
