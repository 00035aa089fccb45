#include "vuro/PlatformJournal.h"

#include <sys/stat.h>

#include <cstdio>

#include "foundation/Env.h"
#include "foundation/SystemDateTime.h"
#include "foundation/Timestamp.h"

namespace vuro {

void PlatformJournal::Record(const std::string& stream, const std::string& text) {
  // The stamp is read before the lock: the clock may itself be the platform's and never waits on the journal.
  SystemDateTime now{};
  char stamp[32] = "";
  if (toFiles_ && GetSystemDateTime(&now)) PackTimestamp(now, stamp);
  std::lock_guard<std::mutex> guard(lock_);
  if (entries_.size() >= kMaxRecords) entries_.erase(entries_.begin(), entries_.begin() + kMaxRecords / 10);
  entries_.push_back({stream, text});
  if (!toFiles_) return;
  std::string folder = Env::RootPath("/var/log/vuro");
  mkdir(Env::RootPath("/var").c_str(), 0755);
  mkdir(Env::RootPath("/var/log").c_str(), 0755);
  mkdir(folder.c_str(), 0755);
  FILE* file = std::fopen((folder + "/" + stream + ".log").c_str(), "a");
  if (!file) return;
  std::fprintf(file, "%s %s\n", stamp, text.c_str());
  std::fclose(file);
}

std::vector<std::string> PlatformJournal::Lines(const std::string& stream) {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::string> lines;
  for (const Entry& entry : entries_)
    if (entry.stream == stream) lines.push_back(entry.text);
  return lines;
}

size_t PlatformJournal::Count(const std::string& stream, const std::string& containing) {
  size_t count = 0;
  for (const std::string& line : Lines(stream))
    if (line.find(containing) != std::string::npos) ++count;
  return count;
}

void PlatformJournal::Clear() {
  std::lock_guard<std::mutex> guard(lock_);
  entries_.clear();
}

}  // namespace vuro
