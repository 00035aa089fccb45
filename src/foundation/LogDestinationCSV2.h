// Log store of numbered CSV files "Log_001.csv" (newest) to "Log_NNN.csv" (oldest) in one folder: when file 1
// reaches its size, every file moves up one number, the last is replaced, and a fresh file 1 begins.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/LogDestination.h"

class LogDestinationCSV2 : public LogDestination {
 public:
  LogDestinationCSV2(const char* folder, int32_t bytesPerFile, int32_t numberOfFiles);
  ~LogDestinationCSV2() override = default;

  // Appends the record's line to file 1; 1 when written, 0 when the line was lost.
  int Write(const LogRecord& record) override;
  int ListFiles(std::vector<LogFileInfo*>& list) override;
  const char* GetDirectory() override;
  void SetMaxSize(int32_t bytesPerFile, int32_t numberOfFiles) override;

  // The largest i (1..number of files) whose "Log_%03d.csv" exists as a regular file; 0 when none.
  int GetHighestIndex();
  // i of a name "Log_%03d.csv" with i in 1..number of files; 0 for any other name.
  int IndexOfFileName(const char* name);

 private:
  long WriteLine(const std::string& line);
  void RotateFiles();
  std::string FileName(int index) const;

  std::atomic<int32_t> bytesPerFile_;
  std::atomic<int32_t> numberOfFiles_;
  std::string folder_;
  const char* const* headerColumns_;
  std::atomic<bool> rotationFailing_{false};
};
