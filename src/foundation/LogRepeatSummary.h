// Keeps one client's repeated log lines from filling the log: of a client's lines in a period, the first few of each
// cause are written (a bounded number in all) and the others only counted; one summary line then says how many of
// each cause were left out. A bounded table; not thread-safe (the Logger calls it under its lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct LogRepeatLimits {
  int64_t periodNs = 60LL * 1000000000LL;
  // Lines of one client and cause written in a period.
  size_t linesPerCause = 20;
  // Lines of one client written in a period, all causes together.
  size_t linesPerClient = 60;
  // Clients with an entry of their own; when every entry is taken by a client whose period runs, the others share
  // one more entry (kOtherClients), so the lines written in a period stay bounded however many clients there are.
  size_t clients = 64;
  // Causes counted apiece within a client's entry; the others are counted together (kOtherCauses).
  size_t causesPerClient = 16;
};

class LogRepeatSummary {
 public:
  static const char* const kOtherClients;
  static const char* const kOtherCauses;

  // The account of one client's period in which lines were left out.
  struct Summary {
    std::string client;
    int64_t startRealNs = 0;  // the period's start on the wall clock
    int64_t lengthNs = 0;     // the period's length: the whole period, or up to the stop
    int32_t level = 0;        // the lowest level of the lines left out
    uint64_t leftOut = 0;     // in all
    std::vector<std::pair<std::string, uint64_t>> causes;  // in the order the causes came; kOtherCauses last
    // "N lines of <client> left out in S s from <start>: n1 of <cause 1>; n2 of <cause 2>", with the start's text.
    std::string Text(const std::string& startText) const;
  };

  explicit LogRepeatSummary(const LogRepeatLimits& limits = LogRepeatLimits());

  // Whether a line of client (not empty) and cause, of that level, is written at nowNs (monotonic; realNs is the
  // wall clock then). A line not written is counted for the client's summary. The summaries of the periods that had
  // ended by nowNs and whose entries this call reuses or frees are appended to due first.
  bool Admit(const std::string& client, const std::string& cause, int32_t level, int64_t nowNs, int64_t realNs,
             std::vector<Summary>* due);
  // Ends every period that had ended by nowNs: appends the summaries of those with lines left out; frees the entries.
  void TakeDue(int64_t nowNs, std::vector<Summary>* due);
  // Ends every period at nowNs (the logger stops): appends the summaries of those with lines left out.
  void TakeAll(int64_t nowNs, std::vector<Summary>* due);
  // When the first period with lines left out ends; INT64_MAX when none has any.
  int64_t NextDue() const;
  // Entries in use, the shared one included.
  size_t Entries() const;

  const LogRepeatLimits& Limits() const { return limits_; }

 private:
  struct Cause {
    std::string text;
    size_t written = 0;
    uint64_t leftOut = 0;
  };
  struct Entry {
    std::string client;
    int64_t startNs = 0;
    int64_t startRealNs = 0;
    size_t written = 0;
    uint64_t leftOut = 0;
    int32_t level = 0;
    std::vector<Cause> causes;  // at most causesPerClient, then one kOtherCauses
  };

  void Start(Entry& entry, int64_t nowNs, int64_t realNs) const;
  bool Ended(const Entry& entry, int64_t nowNs) const { return nowNs - entry.startNs >= limits_.periodNs; }
  // Appends the entry's summary when it left lines out; lengthNs is how long its period lasted.
  static void Close(const Entry& entry, int64_t lengthNs, std::vector<Summary>* due);
  bool Count(Entry& entry, const std::string& cause, int32_t level);

  LogRepeatLimits limits_;
  std::vector<Entry> entries_;  // at most limits_.clients
  Entry shared_;                // the clients beyond the table; in use while its client is not empty
};
