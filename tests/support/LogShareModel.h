// What the log promises each client, as docs/BOUNDS.md states it, for the properties to judge the real logger by: of a
// client's lines in its period (60 s from its first line, the next beginning with its first line after), 20 of a
// cause and 60 in all are written, the rest left out; 64 clients have a count of their own and 16 causes apiece,
// the others share one ("other clients", "other causes"). A client's period that has ended is forgotten once a new
// client needs its place. The numbers are docs/BOUNDS.md's, not the code's, so that a changed bound is caught.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct LogShareNumbers {
  int64_t periodNs = 60LL * 1000000000LL;
  size_t perCause = 20;
  size_t perClient = 60;
  size_t clients = 64;
  size_t causes = 16;
};

class LogShareModel {
 public:
  explicit LogShareModel(const LogShareNumbers& numbers = LogShareNumbers()) : numbers_(numbers) {}

  // Whether the client's line of that cause at nowNs is written; *endNs (when given) is when the period it counts in
  // ends, by which a line left out is told, and *countedAs whose summary tells it (the client, or "" for the clients
  // beyond the table).
  bool Admit(const std::string& client, const std::string& cause, int64_t nowNs, int64_t* endNs = nullptr,
             std::string* countedAs = nullptr) {
    Entry* entry = nullptr;
    auto found = own_.find(client);
    if (found != own_.end()) {
      entry = &found->second;
    } else {
      if (own_.size() >= numbers_.clients) Forget(nowNs);
      if (own_.size() < numbers_.clients) {
        entry = &own_[client];
        entry->startNs = nowNs;
      } else {
        if (!sharedActive_) {
          sharedActive_ = true;
          shared_ = Entry();
          shared_.startNs = nowNs;
        }
        entry = &shared_;
      }
    }
    if (nowNs - entry->startNs >= numbers_.periodNs) {
      *entry = Entry();
      entry->startNs = nowNs;
    }
    if (endNs != nullptr) *endNs = entry->startNs + numbers_.periodNs;
    if (countedAs != nullptr) *countedAs = entry == &shared_ ? std::string() : client;
    size_t* written = nullptr;
    for (auto& known : entry->causes) {
      if (known.first == cause) written = &known.second;
    }
    if (written == nullptr && entry->causes.size() < numbers_.causes) {
      entry->causes.emplace_back(cause, 0);
      written = &entry->causes.back().second;
    }
    if (written == nullptr) written = &entry->other;
    if (*written >= numbers_.perCause || entry->written >= numbers_.perClient) return false;
    ++*written;
    ++entry->written;
    return true;
  }

  // The periods under way: when each client's (and the shared count's) ends.
  std::vector<int64_t> PeriodEnds() const {
    std::vector<int64_t> ends;
    for (const auto& entry : own_) ends.push_back(entry.second.startNs + numbers_.periodNs);
    if (sharedActive_) ends.push_back(shared_.startNs + numbers_.periodNs);
    return ends;
  }

  const LogShareNumbers& Numbers() const { return numbers_; }

 private:
  struct Entry {
    int64_t startNs = 0;
    size_t written = 0;
    std::vector<std::pair<std::string, size_t>> causes;  // written of each cause counted apiece
    size_t other = 0;                                    // written of the causes beyond them
  };

  // Frees the places of the periods that have ended.
  void Forget(int64_t nowNs) {
    for (auto it = own_.begin(); it != own_.end();) {
      it = nowNs - it->second.startNs >= numbers_.periodNs ? own_.erase(it) : std::next(it);
    }
    if (sharedActive_ && nowNs - shared_.startNs >= numbers_.periodNs) sharedActive_ = false;
  }

  LogShareNumbers numbers_;
  std::map<std::string, Entry> own_;
  bool sharedActive_ = false;
  Entry shared_;
};
