// A store of log records (the CSV log folder); called only from the logger's writer thread,
// except ListFiles and GetDirectory, which the file listings call from their own threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class LogRecord;

// One listed log file.
struct LogFileInfo {
  std::string name;   // file name without folder
  std::string start;  // UTC time of the first record, "YYYY-MM-DDTHH:MM:SS.mmmZ"
  std::string end;    // UTC time of the last record, as start; the last change time ("...T...:SS.000Z") without one
  float size = 0;     // megabytes
  int32_t changeTime = 0;  // seconds since the epoch
};

class LogDestination {
 public:
  virtual ~LogDestination() = default;
  // Writes one record; returns 1 when it reached the store, 0 when it was lost.
  virtual int Write(const LogRecord& record) = 0;
  // Appends one new LogFileInfo per log file to the caller's list (the caller deletes them); 0 when it cannot list.
  virtual int ListFiles(std::vector<LogFileInfo*>& list);
  // The folder of the store, null when it has none.
  virtual const char* GetDirectory();
  virtual void SetMaxSize(int32_t bytesPerFile, int32_t numberOfFiles);
};
