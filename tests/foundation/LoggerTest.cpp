#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LogShareModel.h"
#include "LogTestSupport.h"
#include "PropertyCheck.h"
#include "ScopedLocalZone.h"
#include "TempRoot.h"
#include "foundation/LogClientScope.h"
#include "foundation/FileOps.h"
#include "foundation/LogContext.h"
#include "foundation/LogDestinationCSV.h"
#include "foundation/Logger.h"
#include "foundation/ManualTimeSource.h"
#include "foundation/TimeZone.h"

namespace {

bool LogLine(Logger& logger, int32_t level, const char* module, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

bool LogLine(Logger& logger, int32_t level, const char* module, const char* format, ...) {
  va_list args;
  va_start(args, format);
  bool queued = logger.Log("LoggerTest.cpp", "10.0.0.7", "00AABBCCDDEE", level, "Curbwarden 1.0.1-1", "system", 3,
                           -1, module, 2, 725, nullptr, format, args);
  va_end(args);
  return queued;
}

// Every file the ring lists, concatenated.
std::string RingText(LogDestinationCSV& ring, const std::string& folder) {
  std::string all;
  std::vector<LogFileInfo*> files;
  ring.ListFiles(files);
  for (LogFileInfo* info : files) {
    all += ReadText(folder + "/" + info->name);
    delete info;
  }
  return all;
}

// A destination that holds the writer inside its first write until released.
class StalledDestination : public LogCapture {
 public:
  int Write(const LogRecord& record) override {
    std::unique_lock<std::mutex> lock(gate);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [this] { return released; });
    lock.unlock();
    return LogCapture::Write(record);
  }
  void AwaitEntered() {
    std::unique_lock<std::mutex> lock(gate);
    changed.wait(lock, [this] { return entered; });
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(gate);
      released = true;
    }
    changed.notify_all();
  }
  std::mutex gate;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
};

}  // namespace

TEST(Logger, LevelAboveThresholdIsDroppedBeforeQueueing) {
  Logger logger;
  LogCapture capture;
  logger.AddDestination(&capture);
  EXPECT_TRUE(LogLine(logger, 1, "main", "kept"));
  EXPECT_FALSE(LogLine(logger, 2, "main", "dropped"));
  logger.SetVerbosity(4);
  EXPECT_TRUE(LogLine(logger, 4, "main", "detail"));
  logger.Stop();
  std::vector<LogRecord> records = capture.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].freeText, "kept");
  EXPECT_EQ(records[1].freeText, "detail");
  EXPECT_EQ(records[1].level, 4);
}

TEST(Logger, RecordCarriesEveryFieldAndTimesOfOneReading) {
  ManualTimeSource clock(1765280200LL * 1000000000LL + 123456789LL);  // 2025-12-09 11:36:40.123 UTC
  ScopedClock scoped(&clock);
  Logger logger;
  LogCapture capture;
  logger.AddDestination(&capture);
  LogLine(logger, 1, "OEM", "Lightmode = %s", "Night");
  logger.Stop();
  std::vector<LogRecord> records = capture.Records();
  ASSERT_EQ(records.size(), 1u);
  const LogRecord& r = records[0];
  EXPECT_EQ(r.utcTime, "2025/12/09 11:36:40.123");
  EXPECT_EQ(r.localTime.size(), r.utcTime.size());
  EXPECT_EQ(r.localTime.substr(r.localTime.size() - 4), ".123");
  EXPECT_EQ(r.uptime, 0);  // no uptime counters
  EXPECT_EQ(r.sourceFile, "LoggerTest.cpp");
  EXPECT_EQ(r.equipment, "10.0.0.7");
  EXPECT_EQ(r.computer, "00AABBCCDDEE");
  EXPECT_EQ(r.product, "Curbwarden 1.0.1-1");
  EXPECT_EQ(r.actor, "system");
  EXPECT_EQ(r.cameraId, 3);
  EXPECT_EQ(r.laneId, -1);
  EXPECT_EQ(r.module, "OEM");
  EXPECT_STREQ(r.GetTypeName(), "Event");
  EXPECT_STREQ(r.GetEventName(), "Initial Light Mode");
  EXPECT_EQ(r.freeText, "Lightmode = Night");
}

TEST(Logger, LongMessageIsCutTo1023Characters) {
  Logger logger;
  LogCapture capture;
  logger.AddDestination(&capture);
  std::string text(3000, 'x');
  LogLine(logger, 1, "main", "%s", text.c_str());
  logger.Stop();
  ASSERT_EQ(capture.Records().size(), 1u);
  EXPECT_EQ(capture.Records()[0].freeText, std::string(1023, 'x'));
}

TEST(Logger, RecordsFromSeveralThreadsArriveOnceInQueueOrder) {
  Logger logger;
  LogCapture first;
  LogCapture second;
  logger.AddDestination(&first);
  logger.AddDestination(&second);
  const int kThreads = 4;
  const int kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&logger, t] {
      for (int i = 0; i < kEach; ++i) LogLine(logger, 1, "main", "%d %d", t, i);
    });
  }
  for (std::thread& thread : threads) thread.join();
  logger.Stop();
  std::vector<LogRecord> a = first.Records();
  std::vector<LogRecord> b = second.Records();
  ASSERT_EQ(a.size(), static_cast<size_t>(kThreads * kEach));
  ASSERT_EQ(b.size(), a.size());
  std::vector<int> next(kThreads, 0);
  for (size_t k = 0; k < a.size(); ++k) {
    EXPECT_EQ(a[k].freeText, b[k].freeText);  // every destination sees the same order
    int t = -1;
    int i = -1;
    ASSERT_EQ(sscanf(a[k].freeText.c_str(), "%d %d", &t, &i), 2);
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(i, next[t]) << "thread " << t;  // each thread's records in the order it logged them
    next[t] = i + 1;
  }
}

TEST(Logger, StopWritesWhatWasQueuedAndDropsLaterRecords) {
  Logger logger;
  LogCapture capture;
  logger.AddDestination(&capture);
  for (int i = 0; i < 50; ++i) LogLine(logger, 1, "main", "before %d", i);
  logger.Stop();
  logger.Stop();  // a second stop does nothing
  LogLine(logger, 1, "main", "after");
  std::vector<LogRecord> records = capture.Records();
  ASSERT_EQ(records.size(), 50u);
  EXPECT_EQ(records.back().freeText, "before 49");
}

TEST(Logger, MaxSizeIsSharedOutOverTheFiles) {
  const struct {
    int32_t megabytes;
    int32_t files;
    int32_t bytesPerFile;
  } cases[] = {
      {10, 10, 1048576},
      {20, 10, 2097152},
      {5000, 10, 524288000},
      {4096, 1, 2147483647},  // would overflow 32 bits: held at the largest size
  };
  for (const auto& c : cases) {
    Logger logger;
    LogCapture capture;
    logger.AddDestination(&capture);
    logger.SetMaxSize(c.megabytes, c.files);
    EXPECT_EQ(capture.bytesPerFile_, c.bytesPerFile) << c.megabytes;
    EXPECT_EQ(capture.numberOfFiles_, c.files);
    EXPECT_EQ(logger.GetMaxSizeMB(), c.megabytes);
  }
  Logger logger;
  LogCapture capture;
  logger.AddDestination(&capture);
  logger.SetLevelTen(20);
  EXPECT_EQ(capture.bytesPerFile_, 2097152);
  EXPECT_EQ(capture.numberOfFiles_, 10);
}

TEST(Logger, ListsAndDeletesThroughTheFirstDestinationWithFiles) {
  TempRoot root;
  std::string folder = root.Path() + "/Logs";
  Logger logger;
  LogCapture capture;  // lists nothing and has no folder
  LogDestinationCSV csv(folder.c_str(), 1 << 20, 10);
  logger.AddDestination(&capture);
  logger.AddDestination(&csv);
  LogLine(logger, 1, "main", "one");
  logger.Stop();
  EXPECT_STREQ(logger.GetLogDirectory(), folder.c_str());
  std::vector<LogFileInfo*> list;
  logger.ListLogFiles(list);
  ASSERT_EQ(list.size(), 1u);
  for (LogFileInfo* info : list) delete info;
  logger.DeleteLogFiles();
  list.clear();
  logger.ListLogFiles(list);
  EXPECT_TRUE(list.empty());
}

TEST(Logger, TimezoneIsReloadedFromTheTimeFileWithoutTouchingTheEnvironment) {
  TempRoot root;
  ManualTimeSource clock(1765280200LL * 1000000000LL + 123456789LL);  // 2025-12-09 11:36:40.123 UTC
  ScopedClock scoped(&clock);
  std::string folder = root("/usr/Vantrel/Bin/Config");
  ASSERT_EQ(0, CreateDirectoryPath(folder.c_str()));
  {
    FILE* file = fopen((folder + "/time.cfg").c_str(), "w");
    ASSERT_NE(file, nullptr);
    fputs("ntp=on\n  timezone =  CWT-3\n", file);
    fclose(file);
  }
  const char* before = getenv("TZ");
  ScopedLocalZone zone;
  Logger logger;
  LogCapture capture;
  logger.AddDestination(&capture);
  logger.SetTimezoneReload(true);
  LogLine(logger, 1, "main", "one");  // its batch makes the writer read the file
  ASSERT_EQ(capture.WaitFor(1).size(), 1u);
  LogLine(logger, 1, "main", "two");
  logger.Stop();
  std::vector<LogRecord> records = capture.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].localTime, "2025/12/09 14:36:40.123");
  EXPECT_EQ(TimeZone::Local()->Text(), "CWT-3");
  // Other threads read the environment and convert local times while the zone changes.
  EXPECT_EQ(getenv("TZ"), before);
}

TEST(Logger, AZoneSetOnAnyThreadReachesTheStampsOfEveryThread) {
  ManualTimeSource clock(1782907200LL * 1000000000LL);  // 2026-07-01 12:00:00 UTC
  ScopedClock scoped(&clock);
  const char* before = getenv("TZ");
  ScopedLocalZone zone;
  Logger logger;
  LogCapture capture;
  logger.AddDestination(&capture);
  std::thread loggers[3];
  for (std::thread& t : loggers) {
    t = std::thread([&logger] {
      for (int i = 0; i < 200; ++i) LogLine(logger, 1, "main", "busy");
    });
  }
  std::thread setter([] {
    for (int i = 0; i < 50; ++i) TimeZone::SetLocal(i % 2 ? "UTC-05:30" : "CET-1CEST,M3.5.0,M10.5.0/3");
  });
  for (std::thread& t : loggers) t.join();
  setter.join();
  LogLine(logger, 1, "main", "last");
  logger.Stop();
  std::vector<LogRecord> records = capture.Records();
  ASSERT_EQ(records.size(), 601u);
  EXPECT_EQ(records.back().localTime, "2026/07/01 17:30:00.000") << "the last zone set";
  EXPECT_EQ(getenv("TZ"), before);
}

TEST(Logger, AFullQueueDropsTheNewestRecordsAndReportsHowMany) {
  Logger logger(4);
  StalledDestination stalled;
  logger.AddDestination(&stalled);
  LogLine(logger, 1, "main", "held");
  stalled.AwaitEntered();
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(LogLine(logger, 1, "main", "queued %d", i));
  EXPECT_EQ(logger.DroppedRecords(), 6u);
  stalled.Release();
  logger.Stop();
  std::vector<LogRecord> records = stalled.Records();
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(records[0].freeText, "held");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(records[1 + i].freeText, "queued " + std::to_string(i));
  EXPECT_EQ(records[5].freeText, "6 log records dropped: the log queue was full");
  EXPECT_EQ(records[5].module, "System");
  EXPECT_EQ(records[5].event.type, 1);
}

TEST(Logger, AClientsRepeatedLinesAreToldInOneLineAtThePeriodsEndAndTheProgramsNeverLeftOut) {
  ManualTimeSource clock(1765280200LL * 1000000000LL);  // 2025-12-09 11:36:40 UTC
  ScopedClock scoped(&clock);
  Logger logger;
  LogCapture capture;
  logger.AddDestination(&capture);
  logger.SetVerbosity(4);
  for (int i = 0; i < 100; ++i) {
    {
      const LogClientScope client("10.0.0.9");
      LogLine(logger, 4, "VexoXML", "refused %d", i);
    }
    LogLine(logger, 1, "main", "own %d", i);
  }
  EXPECT_EQ(capture.WaitFor(120).size(), 120u);
  // The summary comes at the period's end with no other line to carry it.
  clock.Advance(60LL * 1000000000LL);
  std::vector<LogRecord> told = capture.WaitFor(1, "System");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].freeText,
            "80 lines of 10.0.0.9 left out in 60 s from 2025/12/09 11:36:40.000 UTC: 80 of \"refused %d\" "
            "(LoggerTest.cpp)");
  EXPECT_STREQ(told[0].GetEventName(), Logger::kLinesLeftOut);
  EXPECT_EQ(told[0].level, 4);
  EXPECT_EQ(told[0].utcTime, "2025/12/09 11:37:40.000");
  logger.Stop();
  std::vector<LogRecord> records = capture.Records();
  ASSERT_EQ(records.size(), 121u);
  int own = 0;
  int refused = 0;
  for (const LogRecord& record : records) {
    if (record.module == "main") {
      EXPECT_EQ(record.freeText, "own " + std::to_string(own++));
    } else if (record.module == "VexoXML") {
      EXPECT_EQ(record.freeText, "refused " + std::to_string(refused++));
    }
  }
  EXPECT_EQ(own, 100);
  EXPECT_EQ(refused, 20);
}

TEST(Logger, TheStopTellsThePeriodsUnderWay) {
  ManualTimeSource clock(1765280200LL * 1000000000LL);
  ScopedClock scoped(&clock);
  Logger logger;
  LogCapture capture;
  logger.AddDestination(&capture);
  {
    const LogClientScope client("HTTP client");
    for (int i = 0; i < 45; ++i) LogLine(logger, 1, "VexoHTTP", "refused");
    const LogClientScope none("");
    LogLine(logger, 1, "main", "own");
  }
  clock.Advance(5LL * 1000000000LL);
  logger.Stop();
  std::vector<LogRecord> records = capture.Records();
  ASSERT_EQ(records.size(), 22u);
  EXPECT_EQ(records[20].freeText, "own");
  EXPECT_EQ(records[21].freeText,
            "25 lines of HTTP client left out in 5 s from 2025/12/09 11:36:40.000 UTC: 25 of \"refused\" "
            "(LoggerTest.cpp)");
}

// A collector files lines by device: the logger's own lines (a client's lines left out, records a full queue
// dropped) carry the device's columns as every other line does.
TEST(Logger, TheLoggersOwnLinesCarryTheDevicesColumns) {
  struct Restore {
    ~Restore() { LogContext::Reset(); }
  } restore;
  LogContext::Register([] { return std::string("10.0.0.7"); }, [] { return std::string("00AABBCCDDEE"); },
                       [] { return std::string("Curbwarden 2.0.0-1"); }, [] { return 5; });
  ManualTimeSource clock(1765280200LL * 1000000000LL);
  ScopedClock scoped(&clock);
  Logger logger(4);
  StalledDestination stalled;
  logger.AddDestination(&stalled);
  LogLine(logger, 1, "main", "held");
  stalled.AwaitEntered();
  {
    // 20 written, of which the queue of 4 keeps 4 and drops 16; 5 left out.
    const LogClientScope client("10.0.0.9");
    for (int i = 0; i < 25; ++i) LogLine(logger, 1, "VexoXML", "refused");
  }
  stalled.Release();
  ASSERT_EQ(stalled.WaitFor(1, "System").size(), 1u);
  clock.Advance(60LL * 1000000000LL);
  ASSERT_EQ(stalled.WaitFor(2, "System").size(), 2u);
  logger.Stop();
  std::vector<LogRecord> own;
  for (const LogRecord& record : stalled.Records()) {
    if (record.module == "System") own.push_back(record);
  }
  ASSERT_EQ(own.size(), 2u);
  EXPECT_EQ(own[0].freeText, "16 log records dropped: the log queue was full");
  EXPECT_STREQ(own[1].GetEventName(), Logger::kLinesLeftOut);
  for (const LogRecord& record : own) {
    EXPECT_EQ(record.equipment, "10.0.0.7") << record.freeText;
    EXPECT_EQ(record.computer, "00AABBCCDDEE") << record.freeText;
    EXPECT_EQ(record.product, "Curbwarden 2.0.0-1") << record.freeText;
    EXPECT_EQ(record.cameraId, 5) << record.freeText;
    EXPECT_EQ(record.laneId, -1) << record.freeText;
    EXPECT_EQ(record.actor, "system") << record.freeText;
  }
}

// The case the property below shrank to on a logger without summaries: one client's flood of long lines at the
// default level rotated the program's start out of a ring several times larger than what a client may write.
TEST(Logger, OneClientsFloodLeavesTheStartInTheRing) {
  TempRoot root;
  ManualTimeSource clock(1765280200LL * 1000000000LL);
  ScopedClock scoped(&clock);
  const std::string folder = root.Path() + "/Logs";
  Logger logger;
  LogDestinationCSV ring(folder.c_str(), 32 * 1024, 10);
  logger.AddDestination(&ring);
  LogLine(logger, 1, "main", "Start of Application");
  const std::string text(1000, 'x');
  {
    const LogClientScope client("10.0.0.1");
    for (int i = 0; i < 300; ++i) LogLine(logger, 1, "VexoXML", "Cmd refused - %s", text.c_str());
  }
  logger.Stop();
  const std::string all = RingText(ring, folder);
  EXPECT_NE(all.find("Start of Application"), std::string::npos);
  EXPECT_NE(all.find("280 lines of 10.0.0.1 left out"), std::string::npos);
}

// The promise docs/BOUNDS.md makes: no client can turn the log's ring over, at any level, and each client writes its
// share. Clients (up to two more than the table holds) flood the real logger and its ring of ten files with lines
// of every level, length and cause while the program logs its own, on a manual clock drawn to each period's end and
// a nanosecond either side. After every step: each line is written exactly when the stated share allows it
// (LogShareModel, the product's numbers); once a period with lines left out has ended its summary is written, with
// no other line to carry it; no summary tells more than was left out. At the stop every line left out has been
// told, the program's every line is written in order, and the ring, larger than what the clients may write in the
// run's periods, still holds the start.
TEST(LoggerProperty, NoClientTurnsTheRingOverAtAnyLevel) {
  static const char* const kFormats[] = {
      "Cmd refused - %s",     "requests of %s dropped", "send to %s stopped",  "ReqState %s",
      "cause 4 %s",           "cause 5 %s",             "cause 6 %s",          "cause 7 %s",
      "cause 8 %s",           "cause 9 %s",             "cause 10 %s",         "cause 11 %s",
      "cause 12 %s",          "cause 13 %s",            "cause 14 %s",         "cause 15 %s",
      "cause 16 %s",          "cause 17 %s"};
  CheckProperty(60, [] {
    TempRoot root;
    ManualTimeSource clock(1765280200LL * 1000000000LL);
    ScopedClock scoped(&clock);
    const LogShareNumbers numbers;
    LogShareModel model(numbers);
    const int clients = *rc::gen::weightedOneOf<int>(
        {{3, rc::gen::inRange(1, 5)}, {1, rc::gen::inRange(static_cast<int>(numbers.clients) - 1,
                                                             static_cast<int>(numbers.clients) + 3)}});
    const int causes = *rc::gen::inRange(1, 19);
    const int64_t kPeriods = 3;  // the run's span, in periods
    // What the clients may write in the run: each at most perClient lines and one summary per period it touches, a
    // line at most 2047 bytes. The ring keeps nine whole files at least (the tenth is the one rotated).
    const int64_t clientBytes = std::min(clients, static_cast<int>(numbers.clients) + 1) * (kPeriods + 1) *
                                static_cast<int64_t>(numbers.perClient + 1) *
                                static_cast<int64_t>(LogDestinationCSV::kMaxLineLength);
    const int32_t bytesPerFile = static_cast<int32_t>((clientBytes + 64 * 1024) / 9 + 1);
    const std::string folder = root.Path() + "/Logs";
    // Before the logger: a case that fails stops the logger before its destinations go.
    LogDestinationCSV ring(folder.c_str(), bytesPerFile, 10);
    LogCapture capture;
    Logger logger;
    logger.AddDestination(&ring);
    logger.AddDestination(&capture);
    logger.SetVerbosity(*rc::gen::inRange(1, 5));
    LogLine(logger, 1, "main", "Start of Application");
    int own = 1;
    size_t queued = 1;  // the lines the logger took, the program's and the clients'
    struct LeftOut {
      std::string countedAs;
      int64_t dueNs;
    };
    std::vector<LeftOut> leftOut;
    // What the summaries written so far tell, by client ("" for the clients beyond the table).
    const auto told = [&capture] {
      std::map<std::string, uint64_t> counts;
      for (const LogRecord& record : capture.Records()) {
        if (record.module != "System") continue;
        const std::string& text = record.freeText;
        const size_t of = text.find(" lines of ");
        RC_ASSERT(of != std::string::npos);
        std::string client = text.substr(of + 10, text.find(" left out in ") - of - 10);
        if (client == LogRepeatSummary::kOtherClients) client.clear();
        counts[client] += std::stoull(text.substr(0, of));
      }
      return counts;
    };
    const auto leftOutBy = [&](bool dueOnly) {
      std::map<std::string, uint64_t> counts;
      for (const LeftOut& line : leftOut) {
        if (!dueOnly || line.dueNs <= clock.MonotonicNs()) ++counts[line.countedAs];
      }
      return counts;
    };
    // Whether every summary due now has been written, and none tells more than was left out.
    const auto summariesKept = [&] {
      const std::map<std::string, uint64_t> now = told();
      const std::map<std::string, uint64_t> all = leftOutBy(false);
      for (const auto& entry : now) {
        auto found = all.find(entry.first);
        RC_ASSERT(found != all.end());
        RC_ASSERT(entry.second <= found->second);
      }
      for (const auto& entry : leftOutBy(true)) {
        auto found = now.find(entry.first);
        if (found == now.end() || found->second < entry.second) return false;
      }
      return true;
    };
    const auto line = [&](const std::string& client, int cause, int32_t level, const std::string& text) {
      const LogClientScope scope(client);
      int64_t dueNs = 0;
      std::string countedAs;
      const bool passes = level <= logger.GetVerbosity();
      const bool expected =
          passes && model.Admit(client, kFormats[cause], clock.MonotonicNs(), &dueNs, &countedAs);
      const bool written = LogLine(logger, level, "VexoXML", kFormats[cause], text.c_str());
      RC_ASSERT(written == expected);
      if (passes && !written) leftOut.push_back(LeftOut{countedAs, dueNs});
      queued += written ? 1 : 0;
    };
    int64_t elapsed = 0;
    const int steps = *rc::gen::inRange(1, 150);
    for (int step = 0; step < steps; ++step) {
      const int action = *rc::gen::inRange(0, 20);
      if (action < 12) {
        // A burst of one client's lines of one cause, of a length at and around the shares' edges.
        const std::string client = "10.0.0." + std::to_string(*rc::gen::inRange(1, clients + 1));
        const int cause = *rc::gen::inRange(0, causes);
        const int32_t level = *rc::gen::inRange(1, 5);
        const std::string text(*rc::gen::inRange(0, 1100), 'x');
        const size_t edge = *rc::gen::element(numbers.perCause, numbers.perClient);
        const size_t burst =
            *rc::gen::oneOf(rc::gen::element<size_t>(edge - 1, edge, edge + 1), rc::gen::inRange<size_t>(1, 40));
        for (size_t i = 0; i < burst; ++i) line(client, cause, level, text);
      } else if (action < 13) {
        // A line of every client (the table's edge), or of every cause of one client.
        if (*rc::gen::arbitrary<bool>()) {
          for (int client = 1; client <= clients; ++client) line("10.0.0." + std::to_string(client), 0, 1, "");
        } else {
          const std::string client = "10.0.0." + std::to_string(*rc::gen::inRange(1, clients + 1));
          for (int cause = 0; cause < causes; ++cause) line(client, cause, 1, "");
        }
      } else if (action < 15) {
        LogLine(logger, 1, "Incident", "incident %d", own++);
        ++queued;
      } else if (action < 19) {
        // To a period's end, a nanosecond either side of it, or on by a while; then the summaries due are written
        // at once, with no other line to carry them.
        const std::vector<int64_t> ends = model.PeriodEnds();
        int64_t advance = *rc::gen::inRange<int64_t>(0, 40) * 1000000000LL;
        if (!ends.empty() && *rc::gen::arbitrary<bool>()) {
          advance = *rc::gen::elementOf(ends) + *rc::gen::inRange<int64_t>(-1, 2) - clock.MonotonicNs();
        }
        if (advance >= 0 && elapsed + advance < kPeriods * numbers.periodNs) {
          // The writer idle first: one still writing would read the clock again when done.
          const int64_t idleBy = Env::KernelClock().MonotonicNs() + 5LL * 1000000000LL;
          const auto written = [&capture] {
            const std::vector<LogRecord> records = capture.Records();
            return std::count_if(records.begin(), records.end(),
                                 [](const LogRecord& record) { return record.module != "System"; });
          };
          while (static_cast<size_t>(written()) < queued && Env::KernelClock().MonotonicNs() < idleBy) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          clock.Advance(advance);
          elapsed += advance;
          // A busy machine may take a while to run the writer; once a summary has come too late, the shrinking
          // looks for the smallest case and waits little.
          static bool lateOnce = false;
          const int64_t deadline = Env::KernelClock().MonotonicNs() + (lateOnce ? 100LL : 5000LL) * 1000000LL;
          while (!summariesKept() && Env::KernelClock().MonotonicNs() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          lateOnce = lateOnce || !summariesKept();
          RC_ASSERT(summariesKept());
        }
      } else {
        logger.SetVerbosity(*rc::gen::inRange(1, 5));
      }
    }
    logger.Stop();
    const std::vector<LogRecord> records = capture.Records();
    // The program's own lines: all of them, once, in order.
    int next = 0;
    for (const LogRecord& record : records) {
      if (record.module == "main" || record.module == "Incident") {
        RC_ASSERT(record.freeText ==
                  (next == 0 ? std::string("Start of Application") : "incident " + std::to_string(next)));
        ++next;
      }
    }
    RC_ASSERT(next == own);
    RC_ASSERT(told() == leftOutBy(false));
    // The ring still holds the start.
    RC_ASSERT(RingText(ring, folder).find("Start of Application") != std::string::npos);
  });
}
