// Builds and writes one event-log row: the day file of the UTC date at construction, a 16-column row of the
// event, and the persistent counter that ends the row key. Built afresh for every event.
#pragma once

#include <string>

#include "foundation/EventCounter.h"
#include "foundation/EventLogFile.h"

class EventLogWriter {
 public:
  // Reads the retention, the station kind, the host name and today's date; opens the counter of workFolder.
  EventLogWriter(const char* logsFolder, const char* workFolder, const char* module, int functionCode,
                 const char* actor);
  ~EventLogWriter() = default;
  EventLogWriter(const EventLogWriter&) = delete;
  EventLogWriter& operator=(const EventLogWriter&) = delete;

  // The row of one event (advances the counter).
  EventLogRow BuildRow(int cameraId, int laneId, int eventType, int eventCode, const char* text);
  // Appends a row to today's file; 1 when written.
  int Append(const EventLogRow& row);
  // BuildRow then Append.
  int Write(int cameraId, int laneId, int eventType, int eventCode, const char* text);

  const std::string& DayFileBaseName() const { return baseName_; }

 private:
  std::string logsFolder_;
  std::string baseName_;
  std::string extension_;
  int functionCode_;
  int stationKind_;
  std::string hostName_;
  std::string module_;
  std::string actor_;
  int retentionDays_;
  EventCounter counter_;
};
