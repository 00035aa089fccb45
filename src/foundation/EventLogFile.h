// The event log's day files: a header row, then one row per event, values joined by the delimiter of the
// settings store, rows ended by CR LF; old day files are purged when a new one is created.
#pragma once

#include <string>
#include <utility>
#include <vector>

// One event row: up to 256 named columns, each value at most 1023 characters.
class EventLogRow {
 public:
  static const size_t kMaxColumns = 256;
  static const size_t kMaxValueLength = 1023;

  // Appends a column (a longer value is cut); false when the row is full.
  bool Add(const char* name, const std::string& value);
  size_t Count() const { return columns_.size(); }
  const std::string& Name(size_t i) const { return columns_[i].first; }
  const std::string& Value(size_t i) const { return columns_[i].second; }

 private:
  std::vector<std::pair<std::string, std::string>> columns_;
};

class EventLogFile {
 public:
  // Reads the delimiter (first character of LogDelimiter, ";" by default).
  explicit EventLogFile(int retentionDays);

  // Appends the row to "folder/base.extension", creating it with its header (and the schema.ini section when
  // the delimiter is not ';') and purging old files first. 1 when written, 0 otherwise.
  int AppendRow(const char* folder, const char* baseName, const char* extension, const EventLogRow& row);
  // Deletes the folder's "*.extension" files last modified more than the retention days ago (at most 365).
  void Purge(const char* folder, const char* extension);

  char Delimiter() const { return delimiter_; }

 private:
  void WriteSchema(const char* folder, const char* fileName);

  int retentionDays_;
  char delimiter_;
};
