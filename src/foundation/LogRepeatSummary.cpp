/*
 * Each client's line passes through Admit, which finds or makes the client's entry, closes its
 * period if that has ended, and lets Count decide between writing and counting. Closed periods
 * become Summary values in the caller's list, which the Logger turns into records. TakeDue does
 * the same for periods that run out without a further line, at the time NextDue gives, and TakeAll
 * for those still running at the stop. Times come from the caller; no clock is read here.
 */
#include "foundation/LogRepeatSummary.h"

#include <algorithm>
#include <climits>

const char* const LogRepeatSummary::kOtherClients = "other clients";
const char* const LogRepeatSummary::kOtherCauses = "other causes";

std::string LogRepeatSummary::Summary::Text(const std::string& startText) const {
  // Rounded up, so 1.2 s reads as 2 s and a short period never as 0 s.
  const int64_t seconds = (lengthNs + 999999999LL) / 1000000000LL;
  std::string text = std::to_string(leftOut) + " lines of " + client + " left out in " + std::to_string(seconds) +
                     " s from " + startText + ":";
  const char* separator = " ";
  for (const auto& cause : causes) {
    text += separator;
    text += std::to_string(cause.second) + " of " + cause.first;
    separator = "; ";
  }
  return text;
}

LogRepeatSummary::LogRepeatSummary(const LogRepeatLimits& limits) : limits_(limits) {
  // With a period of 0 every line would start a new one and no limit would ever be reached.
  if (limits_.periodNs < 1) limits_.periodNs = 1;
  // Otherwise a single cause could not use its own allowance: limits of 20 per cause and 10 per
  // client become 20 and 20.
  if (limits_.linesPerClient < limits_.linesPerCause) limits_.linesPerClient = limits_.linesPerCause;
  entries_.reserve(limits_.clients);
}

// Leaves the client's name alone, so the same entry can serve its next period.
void LogRepeatSummary::Start(Entry& entry, int64_t nowNs, int64_t realNs) const {
  entry.startNs = nowNs;
  entry.startRealNs = realNs;
  entry.written = 0;
  entry.leftOut = 0;
  entry.level = 0;
  entry.causes.clear();
}

void LogRepeatSummary::Close(const Entry& entry, int64_t lengthNs, std::vector<Summary>* due) {
  if (entry.leftOut == 0 || due == nullptr) return;
  Summary summary;
  summary.client = entry.client;
  summary.startRealNs = entry.startRealNs;
  summary.lengthNs = lengthNs;
  summary.level = entry.level;
  summary.leftOut = entry.leftOut;
  for (const Cause& cause : entry.causes) {
    // Causes whose lines were all written are not mentioned.
    if (cause.leftOut > 0) summary.causes.emplace_back(cause.text, cause.leftOut);
  }
  due->push_back(std::move(summary));
}

bool LogRepeatSummary::Count(Entry& entry, const std::string& cause, int32_t level) {
  auto found = std::find_if(entry.causes.begin(), entry.causes.end(),
                            [&](const Cause& known) { return known.text == cause; });
  if (found == entry.causes.end()) {
    // Beyond the causes counted apiece, the rest share the last one.
    if (entry.causes.size() < limits_.causesPerClient) {
      entry.causes.emplace_back();
      entry.causes.back().text = cause;
      found = entry.causes.end() - 1;
    } else {
      // Added once the table is full and never followed by another cause, so it stays last. All
      // the causes sharing it also share one allowance of linesPerCause.
      found = std::find_if(entry.causes.begin(), entry.causes.end(),
                           [](const Cause& known) { return known.text == kOtherCauses; });
      if (found == entry.causes.end()) {
        entry.causes.emplace_back();
        entry.causes.back().text = kOtherCauses;
        found = entry.causes.end() - 1;
      }
    }
  }
  // Both limits must have room. With 20 and 60, the 21st line of a cause is left out, and so is
  // the first line of a fourth cause once three have written 20 each.
  if (found->written < limits_.linesPerCause && entry.written < limits_.linesPerClient) {
    ++found->written;
    ++entry.written;
    return true;
  }
  ++found->leftOut;
  // The first line left out sets the level outright, since the 0 from Start would otherwise pass
  // for the lowest. This must come before the count is raised.
  if (entry.leftOut == 0 || level < entry.level) entry.level = level;
  ++entry.leftOut;
  return false;
}

bool LogRepeatSummary::Admit(const std::string& client, const std::string& cause, int32_t level, int64_t nowNs,
                             int64_t realNs, std::vector<Summary>* due) {
  auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.client == client; });
  Entry* entry = found != entries_.end() ? &*found : nullptr;
  // Room first from the entries whose periods have ended.
  if (entry == nullptr && entries_.size() >= limits_.clients) TakeDue(nowNs, due);
  // The size is tested again because TakeDue may just have freed entries.
  if (entry == nullptr && entries_.size() < limits_.clients) {
    entries_.emplace_back();
    entry = &entries_.back();
    entry->client = client;
    Start(*entry, nowNs, realNs);
  } else if (entry == nullptr) {
    entry = &shared_;
    if (shared_.client.empty()) {
      shared_.client = kOtherClients;
      Start(shared_, nowNs, realNs);
    }
  }
  // Cannot hold for an entry started just above, as the period is at least 1 ns. A known client's
  // new period starts with this line, not where the old one ended.
  if (Ended(*entry, nowNs)) {
    Close(*entry, limits_.periodNs, due);
    Start(*entry, nowNs, realNs);
  }
  return Count(*entry, cause, level);
}

void LogRepeatSummary::TakeDue(int64_t nowNs, std::vector<Summary>* due) {
  // Running entries are moved down over the ended ones in place, keeping their order; the leftover
  // tail is erased after the loop.
  auto kept = entries_.begin();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (Ended(*it, nowNs)) {
      Close(*it, limits_.periodNs, due);
      continue;
    }
    if (kept != it) *kept = std::move(*it);
    ++kept;
  }
  entries_.erase(kept, entries_.end());
  if (!shared_.client.empty() && Ended(shared_, nowNs)) {
    Close(shared_, limits_.periodNs, due);
    // The empty client name marks the shared entry as free again.
    shared_ = Entry();
  }
}

void LogRepeatSummary::TakeAll(int64_t nowNs, std::vector<Summary>* due) {
  // A period that ended unnoticed counts at its full length: with 60 s periods, one begun 90 s ago
  // gives 60 s, one begun 12 s ago gives 12 s.
  for (const Entry& entry : entries_) Close(entry, std::min(nowNs - entry.startNs, limits_.periodNs), due);
  entries_.clear();
  if (!shared_.client.empty()) Close(shared_, std::min(nowNs - shared_.startNs, limits_.periodNs), due);
  shared_ = Entry();
}

int64_t LogRepeatSummary::NextDue() const {
  int64_t next = INT64_MAX;
  for (const Entry& entry : entries_) {
    // Periods with nothing left out need no summary, so they do not wake the writer; their entries
    // are freed at a later TakeDue.
    if (entry.leftOut > 0) next = std::min(next, entry.startNs + limits_.periodNs);
  }
  if (!shared_.client.empty() && shared_.leftOut > 0) next = std::min(next, shared_.startNs + limits_.periodNs);
  return next;
}

size_t LogRepeatSummary::Entries() const { return entries_.size() + (shared_.client.empty() ? 0 : 1); }
