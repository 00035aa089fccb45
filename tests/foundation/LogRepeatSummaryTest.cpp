// The summary of a client's repeated lines: the first lines of each client and cause in a period are written, the
// rest counted exactly and told once the period ends; the table stays bounded however many clients come.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "PropertyCheck.h"
#include "foundation/LogRepeatSummary.h"

namespace {

const int64_t kSecond = 1000000000LL;
const int64_t kPeriod = 60 * kSecond;

using Summaries = std::vector<LogRepeatSummary::Summary>;

uint64_t CountOf(const LogRepeatSummary::Summary& summary, const std::string& cause) {
  for (const auto& entry : summary.causes) {
    if (entry.first == cause) return entry.second;
  }
  return 0;
}

}  // namespace

TEST(LogRepeatSummary, WritesTheFirstLinesOfEachCauseAndCountsTheRest) {
  LogRepeatLimits limits;
  limits.linesPerCause = 3;
  limits.linesPerClient = 5;
  LogRepeatSummary summary(limits);
  Summaries due;
  // One line per second: (client, cause, written?)
  const struct {
    const char* client;
    const char* cause;
    bool written;
  } kLines[] = {
      {"10.0.0.1", "refused", true},   {"10.0.0.1", "refused", true},  {"10.0.0.1", "refused", true},
      {"10.0.0.1", "refused", false},  // the cause's three are out
      {"10.0.0.1", "dropped", true},   {"10.0.0.2", "refused", true},  // another client has its own share
      {"10.0.0.1", "dropped", true},   // the client's fifth
      {"10.0.0.1", "sent", false},     // the client's five are out, whatever the cause
      {"10.0.0.1", "refused", false},
  };
  int64_t now = kSecond;
  for (const auto& line : kLines) {
    EXPECT_EQ(summary.Admit(line.client, line.cause, 2, now, now, &due), line.written)
        << line.client << " " << line.cause << " at " << now / kSecond << " s";
    now += kSecond;
  }
  EXPECT_TRUE(due.empty());
  EXPECT_EQ(summary.NextDue(), kSecond + kPeriod);
  // Nothing is told before the period's end; at its end the one client that had lines left out is.
  summary.TakeDue(kPeriod, &due);
  EXPECT_TRUE(due.empty());
  summary.TakeDue(kSecond + kPeriod, &due);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].client, "10.0.0.1");
  EXPECT_EQ(due[0].leftOut, 3u);
  EXPECT_EQ(CountOf(due[0], "refused"), 2u);
  EXPECT_EQ(CountOf(due[0], "sent"), 1u);
  EXPECT_EQ(due[0].lengthNs, kPeriod);
  EXPECT_EQ(due[0].Text("T"), "3 lines of 10.0.0.1 left out in 60 s from T: 2 of refused; 1 of sent");
  EXPECT_EQ(summary.NextDue(), INT64_MAX);
  // A new period: the client's lines are written again.
  EXPECT_TRUE(summary.Admit("10.0.0.1", "refused", 2, kSecond + kPeriod, 0, &due));
}

TEST(LogRepeatSummary, ALineAfterThePeriodTellsItFirstAndAStopTellsThePeriodsUnderWay) {
  LogRepeatLimits limits;
  limits.linesPerCause = 1;
  LogRepeatSummary summary(limits);
  Summaries due;
  EXPECT_TRUE(summary.Admit("a", "x", 4, 0, 0, &due));
  EXPECT_FALSE(summary.Admit("a", "x", 4, kSecond, 0, &due));
  EXPECT_FALSE(summary.Admit("a", "x", 1, 2 * kSecond, 0, &due));
  EXPECT_TRUE(summary.Admit("a", "x", 4, kPeriod + kSecond, 0, &due));
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].leftOut, 2u);
  EXPECT_EQ(due[0].level, 1);  // the lowest level of those left out
  EXPECT_FALSE(summary.Admit("a", "x", 3, kPeriod + 11 * kSecond, 0, &due));
  due.clear();
  summary.TakeAll(kPeriod + 21 * kSecond, &due);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].leftOut, 1u);
  EXPECT_EQ(due[0].lengthNs, 20 * kSecond);
  EXPECT_EQ(summary.Entries(), 0u);
}

TEST(LogRepeatSummary, ClientsBeyondTheTableShareOneEntryAndCausesBeyondTheirsOne) {
  LogRepeatLimits limits;
  limits.clients = 2;
  limits.causesPerClient = 2;
  limits.linesPerCause = 1;
  limits.linesPerClient = 2;
  LogRepeatSummary summary(limits);
  Summaries due;
  for (int client = 0; client < 50; ++client) {
    for (int cause = 0; cause < 5; ++cause) {
      summary.Admit("c" + std::to_string(client), "cause " + std::to_string(cause), 1, kSecond, 0, &due);
    }
  }
  EXPECT_EQ(summary.Entries(), 3u);
  summary.TakeAll(2 * kSecond, &due);
  ASSERT_EQ(due.size(), 3u);
  EXPECT_EQ(due[0].client, "c0");
  EXPECT_EQ(due[0].leftOut, 3u);  // two of the five causes written, the others counted together
  EXPECT_EQ(CountOf(due[0], LogRepeatSummary::kOtherCauses), 3u);
  EXPECT_EQ(due[2].client, LogRepeatSummary::kOtherClients);
  EXPECT_EQ(due[2].leftOut, 48u * 5u - 2u);
}

TEST(LogRepeatSummary, EndedPeriodsMakeRoomForNewClients) {
  LogRepeatLimits limits;
  limits.clients = 1;
  LogRepeatSummary summary(limits);
  Summaries due;
  EXPECT_TRUE(summary.Admit("a", "x", 1, 0, 0, &due));
  EXPECT_TRUE(summary.Admit("b", "x", 1, kSecond, 0, &due));  // shares while a's period runs
  EXPECT_EQ(summary.Entries(), 2u);
  EXPECT_TRUE(summary.Admit("c", "x", 1, kPeriod, 0, &due));  // a's period has ended: c takes its entry
  summary.TakeDue(kPeriod + kSecond, &due);
  EXPECT_EQ(summary.Entries(), 1u);
  EXPECT_TRUE(due.empty());  // nothing was left out: nothing to tell
}

// The promise, over random clients, causes, levels and clocks: every line is written or counted once, and each
// count is told within a period of the line; in any span of a period at most two periods' lines of a client are
// written (of one cause, two periods' share of it), and all clients together stay within the table's bound; a
// client quiet for a period has its next line written; with room in the table every client's every cause is
// counted on its own.
TEST(LogRepeatSummaryProperty, EveryLineIsWrittenOrCountedAndNoClientWritesBeyondItsShare) {
  CheckProperty(300, [] {
    LogRepeatLimits limits;
    limits.periodNs = kPeriod;
    limits.linesPerCause = *rc::gen::inRange<size_t>(1, 4);
    limits.linesPerClient = limits.linesPerCause + *rc::gen::inRange<size_t>(0, 5);
    limits.clients = *rc::gen::inRange<size_t>(1, 7);
    limits.causesPerClient = *rc::gen::inRange<size_t>(1, 5);
    const int names = *rc::gen::inRange(1, 6);
    const int causes = *rc::gen::inRange(1, 5);
    const bool roomy = static_cast<size_t>(names) <= limits.clients && static_cast<size_t>(causes) <= limits.causesPerClient;
    LogRepeatSummary summary(limits);

    struct Line {
      int64_t at;
      std::string client;
      std::string cause;
      bool written;
    };
    std::vector<Line> lines;
    Summaries told;
    int64_t now = 0;
    const auto check = [&](bool afterPass) {
      uint64_t leftOut = 0;
      for (const Line& line : lines) leftOut += line.written ? 0 : 1;
      uint64_t counted = 0;
      for (const auto& s : told) {
        uint64_t sum = 0;
        for (const auto& cause : s.causes) sum += cause.second;
        RC_ASSERT(sum == s.leftOut);
        RC_ASSERT(s.leftOut > 0);
        counted += s.leftOut;
      }
      RC_ASSERT(counted <= leftOut);
      if (afterPass) {
        // Every line left out a period ago or more has been told.
        uint64_t old = 0;
        for (const Line& line : lines) old += !line.written && line.at + kPeriod <= now ? 1 : 0;
        RC_ASSERT(counted >= old);
      }
      // The span of one period before now.
      std::map<std::string, size_t> perClient;
      std::map<std::pair<std::string, std::string>, size_t> perCause;
      size_t all = 0;
      for (const Line& line : lines) {
        if (!line.written || line.at <= now - kPeriod) continue;
        ++perClient[line.client];
        ++perCause[{line.client, line.cause}];
        ++all;
      }
      RC_ASSERT(all <= 2 * (limits.clients + 1) * limits.linesPerClient);
      if (roomy) {
        for (const auto& entry : perClient) RC_ASSERT(entry.second <= 2 * limits.linesPerClient);
        for (const auto& entry : perCause) RC_ASSERT(entry.second <= 2 * limits.linesPerCause);
      }
    };

    const int steps = *rc::gen::inRange(1, 120);
    for (int step = 0; step < steps; ++step) {
      const int action = *rc::gen::inRange(0, 10);
      if (action < 7) {
        const std::string client = "client " + std::to_string(*rc::gen::inRange(0, names));
        const std::string cause = "cause " + std::to_string(*rc::gen::inRange(0, causes));
        const int32_t level = *rc::gen::inRange(1, 5);
        const bool quiet = std::none_of(lines.begin(), lines.end(), [&](const Line& line) {
          return line.client == client && line.at > now - kPeriod;
        });
        const bool written = summary.Admit(client, cause, level, now, now, &told);
        if (roomy && quiet) RC_ASSERT(written);
        lines.push_back(Line{now, client, cause, written});
        check(false);
      } else if (action < 9) {
        // Mostly within a period, sometimes past one or several.
        now += *rc::gen::weightedOneOf<int64_t>(
            {{6, rc::gen::inRange<int64_t>(0, 10 * kSecond)}, {3, rc::gen::inRange<int64_t>(0, 2 * kPeriod)},
             {1, rc::gen::just(kPeriod)}});
      } else {
        summary.TakeDue(now, &told);
        RC_ASSERT(summary.NextDue() > now);
        check(true);
      }
    }
    summary.TakeAll(now, &told);
    RC_ASSERT(summary.Entries() == 0u);
    // Every line left out is told, exactly once.
    uint64_t leftOut = 0;
    for (const Line& line : lines) leftOut += line.written ? 0 : 1;
    uint64_t counted = 0;
    for (const auto& s : told) counted += s.leftOut;
    RC_ASSERT(counted == leftOut);
    if (roomy) {
      // Each client's each cause, exactly.
      std::map<std::pair<std::string, std::string>, uint64_t> expected;
      std::map<std::pair<std::string, std::string>, uint64_t> got;
      for (const Line& line : lines) {
        if (!line.written) ++expected[{line.client, line.cause}];
      }
      for (const auto& s : told) {
        for (const auto& cause : s.causes) got[{s.client, cause.first}] += cause.second;
      }
      RC_ASSERT(got == expected);
    }
  });
}
