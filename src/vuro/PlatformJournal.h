// What the simulated platform did, was asked and refused: kept in memory for tests and appended to
// "var/log/vuro/<stream>.log" under the root prefix for a user. Thread-safe; at most kMaxRecords kept in memory.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace vuro {

// Streams in use: "platform" (start, stop, refused config and control lines), "capture", "clock", "events",
// "ptz", "host", "http", "video".
class PlatformJournal {
 public:
  // toFiles false keeps the records in memory only.
  explicit PlatformJournal(bool toFiles = true) : toFiles_(toFiles) {}

  void Record(const std::string& stream, const std::string& text);
  // The texts of one stream, oldest first.
  std::vector<std::string> Lines(const std::string& stream);
  // How many texts of that stream contain the given text.
  size_t Count(const std::string& stream, const std::string& containing);
  void Clear();

  static constexpr size_t kMaxRecords = 20000;

 private:
  struct Entry {
    std::string stream;
    std::string text;
  };
  bool toFiles_;
  std::mutex lock_;
  std::vector<Entry> entries_;
};

}  // namespace vuro
