// The summary of a client's repeated lines: the first lines of each client and cause in a period are written, the
// rest counted exactly and told once the period ends; the table stays bounded however many clients come.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "LogShareModel.h"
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

// The promise, over random clients, causes, levels and clocks, at the product's bounds and at small ones: each line
// is written exactly when the stated share allows it (LogShareModel: 20 of a cause and 60 in all a period of 60 s,
// 64 clients and 16 causes apiece, the others shared), and every line left out is counted once and told in the
// summary of its period once that period has ended; NextDue never passes the end of a period with lines left out.
// Bursts and clocks are drawn at and around each bound's edge (a period's end and a nanosecond either side).
TEST(LogRepeatSummaryProperty, EveryLineIsWrittenOrCountedAndNoClientWritesBeyondItsShare) {
  CheckProperty(300, [] {
    const bool product = *rc::gen::arbitrary<bool>();
    LogRepeatLimits limits;
    LogShareNumbers numbers;
    if (!product) {
      numbers.perCause = *rc::gen::inRange<size_t>(1, 4);
      numbers.perClient = numbers.perCause + *rc::gen::inRange<size_t>(0, 5);
      numbers.clients = *rc::gen::inRange<size_t>(1, 7);
      numbers.causes = *rc::gen::inRange<size_t>(1, 5);
      limits.linesPerCause = numbers.perCause;
      limits.linesPerClient = numbers.perClient;
      limits.clients = numbers.clients;
      limits.causesPerClient = numbers.causes;
    }
    LogRepeatSummary summary(limits);
    LogShareModel model(numbers);
    // Names and causes up to two beyond the table's, mostly at its edge.
    const auto aroundEdge = [](size_t edge) {
      const int bound = static_cast<int>(edge);
      return *rc::gen::weightedOneOf<int>({{1, rc::gen::inRange(1, bound + 3)},
                                           {2, rc::gen::inRange(std::max(1, bound - 1), bound + 3)}});
    };
    const int names = aroundEdge(numbers.clients);
    const int causes = aroundEdge(numbers.causes);

    struct LeftOut {
      std::string client;
      int64_t dueNs;  // when its period ends
    };
    std::vector<LeftOut> leftOut;
    std::map<std::string, uint64_t> told;  // by client
    uint64_t toldAll = 0;
    int64_t now = 0;
    const auto tell = [&](const Summaries& due) {
      for (const auto& s : due) {
        uint64_t sum = 0;
        for (const auto& cause : s.causes) sum += cause.second;
        RC_ASSERT(sum == s.leftOut);
        RC_ASSERT(s.leftOut > 0u);
        told[s.client] += s.leftOut;
        toldAll += s.leftOut;
      }
    };
    const auto check = [&](bool afterPass) {
      RC_ASSERT(toldAll <= leftOut.size());
      uint64_t due = 0;
      int64_t firstUntold = INT64_MAX;
      std::map<std::string, uint64_t> left;
      for (const LeftOut& line : leftOut) {
        due += line.dueNs <= now ? 1 : 0;
        ++left[line.client];
      }
      for (const auto& entry : told) {
        if (entry.first != LogRepeatSummary::kOtherClients) RC_ASSERT(entry.second <= left[entry.first]);
      }
      if (afterPass) {
        RC_ASSERT(toldAll >= due);
        // The lines left out and not told yet: the first of their periods to end is due no later than NextDue.
        size_t counted = 0;
        std::vector<int64_t> dues;
        for (const LeftOut& line : leftOut) dues.push_back(line.dueNs);
        std::sort(dues.begin(), dues.end());
        counted = static_cast<size_t>(toldAll);
        if (counted < dues.size()) firstUntold = dues[counted];
        RC_ASSERT(summary.NextDue() <= firstUntold);
      }
    };

    const auto line = [&](const std::string& client, const std::string& cause) {
      int64_t dueNs = 0;
      const bool expected = model.Admit(client, cause, now, &dueNs);
      Summaries due;
      const bool written = summary.Admit(client, cause, *rc::gen::inRange(1, 5), now, now, &due);
      tell(due);
      RC_ASSERT(written == expected);
      if (!written) leftOut.push_back(LeftOut{client, dueNs});
    };
    const int steps = *rc::gen::inRange(1, 120);
    for (int step = 0; step < steps; ++step) {
      const int action = *rc::gen::inRange(0, 13);
      if (action < 6) {
        // A burst of one client's lines of one cause, of a length at and around the shares' edges.
        const std::string client = "client " + std::to_string(*rc::gen::inRange(0, names));
        const std::string cause = "cause " + std::to_string(*rc::gen::inRange(0, causes));
        const size_t edge = *rc::gen::element(numbers.perCause, numbers.perClient);
        const size_t burst = *rc::gen::oneOf(rc::gen::element<size_t>(1, edge - 1 + (edge == 0), edge, edge + 1),
                                             rc::gen::inRange<size_t>(1, 8));
        for (size_t i = 0; i < burst; ++i) line(client, cause);
        check(false);
      } else if (action < 8) {
        // Lines of every client, in turns (the table's edge), or of every cause of one client, then lines of its
        // last two causes in turn around a cause's share (beyond the causes counted apiece, they share one count).
        if (*rc::gen::arbitrary<bool>()) {
          // Around a cause's share in all for the last two, which share one count beyond the table.
          const size_t turns = *rc::gen::element<size_t>(1, numbers.perCause / 2, numbers.perCause / 2 + 1);
          for (size_t turn = 0; turn < turns; ++turn) {
            for (int client = 0; client < names; ++client) line("client " + std::to_string(client), "cause 0");
          }
        } else {
          const std::string client = "client " + std::to_string(*rc::gen::inRange(0, names));
          for (int cause = 0; cause < causes; ++cause) line(client, "cause " + std::to_string(cause));
          const size_t turns = *rc::gen::element<size_t>(0, numbers.perCause / 2, numbers.perCause / 2 + 1);
          for (size_t i = 0; i < 2 * turns; ++i) {
            line(client, "cause " + std::to_string(std::max(0, causes - 1 - static_cast<int>(i % 2))));
          }
        }
        check(false);
      } else if (action < 11) {
        // To a period's end, a nanosecond either side of it, or on by a while.
        const std::vector<int64_t> ends = model.PeriodEnds();
        if (!ends.empty() && *rc::gen::arbitrary<bool>()) {
          const int64_t end = *rc::gen::elementOf(ends) + *rc::gen::inRange<int64_t>(-1, 2);
          if (end > now) now = end;
        } else {
          now += *rc::gen::weightedOneOf<int64_t>({{6, rc::gen::inRange<int64_t>(0, 10 * kSecond)},
                                                   {3, rc::gen::inRange<int64_t>(0, 2 * kPeriod)},
                                                   {1, rc::gen::just(kPeriod)}});
        }
      } else {
        Summaries due;
        summary.TakeDue(now, &due);
        tell(due);
        RC_ASSERT(summary.NextDue() > now);
        check(true);
      }
    }
    Summaries due;
    summary.TakeAll(now, &due);
    tell(due);
    RC_ASSERT(summary.Entries() == 0u);
    // Every line left out is told, exactly once, for its client (or with the others beyond the table).
    RC_ASSERT(toldAll == leftOut.size());
    std::map<std::string, uint64_t> left;
    for (const LeftOut& line : leftOut) ++left[line.client];
    for (const auto& entry : told) {
      if (entry.first != LogRepeatSummary::kOtherClients) RC_ASSERT(entry.second <= left[entry.first]);
    }
  });
}
