// The system's log: CSV files in one folder named after the UTC date and a rotation index, each capped in
// bytes, at most a fixed number of files in the folder (oldest deleted first). Written by the writer thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/LogDestination.h"

// "folder/YYYY_MM_DD_II.csv" into buffer (bounded by size); returns buffer.
char* FormatLogFileName(const char* folder, int year, int month, int day, int index, char* buffer, size_t size);
// True for a name of exactly 17 characters ending in ".csv" (as "2026_12_09_01.csv").
bool IsLogFileName(const char* name);

class LogDestinationCSV : public LogDestination {
 public:
  // Stores the values and creates the folder.
  LogDestinationCSV(const char* folder, int32_t bytesPerFile, int32_t numberOfFiles);
  ~LogDestinationCSV() override = default;

  // Appends the record's line to the current file; 1 when written, 0 when the line was lost.
  int Write(const LogRecord& record) override;
  int ListFiles(std::vector<LogFileInfo*>& list) override;
  const char* GetDirectory() override;
  void SetMaxSize(int32_t bytesPerFile, int32_t numberOfFiles) override;
  // Replaces the header columns (a null-terminated table that outlives the destination).
  void SetHeaderColumns(const char* const* columns);

  // The CSV line of a record, line feed included: ';', CR and LF inside a field are replaced so that every
  // record stays one row of 15 columns; a line longer than the cap is cut but keeps its line feed.
  static std::string FormatLine(const LogRecord& record);
  // The name of the file that the next line goes to (may rotate or purge first).
  std::string GetCurrentFileName();
  // New info of one file of the folder, or null when it has fewer than two lines or cannot be read.
  LogFileInfo* ReadFileInfo(const char* name);

  // Helpers shared with the numbered-file destination.
  // Info of folder/name reading lines of at most maxLine characters; null as above.
  static LogFileInfo* ReadLogFileInfo(const std::string& folder, const char* name, size_t maxLine);
  // Appends the line to path (created with mode 0644, the header first when the file is empty) under a write
  // lock; the file size afterwards, or -1 when it could not be written.
  static long AppendLine(const std::string& path, const char* const* headerColumns, const std::string& line);
  static const char* const* DefaultHeaderColumns();
  // Appends the info of every regular file of the folder that the filter accepts, oldest first: in the order of
  // their names, or its reverse when the newest file has the lowest name; 0 when the folder cannot be opened,
  // else 1.
  static int ListFolder(const std::string& folder, bool (*accept)(const char* name), size_t maxLine,
                        std::vector<LogFileInfo*>& list, bool newestNameFirst);

  // Longest line written, line feed included.
  static const size_t kMaxLineLength = 2047;

 private:
  // Appends one line; the file size afterwards, or -1 when it could not be written.
  long WriteLine(const std::string& line);
  void RotateFiles(int year, int month, int day);
  void PurgeOldFiles();
  std::string FileName(int year, int month, int day, int index) const;

  std::atomic<int32_t> bytesPerFile_;
  std::atomic<int32_t> numberOfFiles_;
  std::string folder_;
  const char* const* headerColumns_;
  std::atomic<bool> rotationFailing_{false};
};

// Renames a log file during a rotation; a failure is reported to the event log while *failing is clear, which
// it then sets (a success clears it). True when renamed.
bool RenameLogFile(const std::string& from, const std::string& to, std::atomic<bool>* failing);
