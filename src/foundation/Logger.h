// The one process-wide logger: callers queue formatted records, one writer thread hands them, in queue order,
// to every destination outside the lock. Records queued after Stop are never written. The queue holds at most
// its capacity: further records are dropped and counted, and the writer then logs how many ("System"). A line
// logged within a LogClientScope is the client's: its repeated lines are summarised (LogRepeatSummary).
#pragma once

#include <pthread.h>

#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "foundation/LogDestination.h"
#include "foundation/LogRecord.h"
#include "foundation/LogRepeatSummary.h"

class UptimeCounters;

class Logger {
 public:
  static Logger* GetInstance();

  static const size_t kDefaultCapacity = 20000;
  // The Code column of a summary of a client's lines left out.
  static const char* const kLinesLeftOut;
  // What follows a client's name in the summary of its console lines left out.
  static const char* const kOnTheConsole;

  Logger();
  // A queue of at most capacity records (1 or more).
  explicit Logger(size_t capacity);
  virtual ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Records whose level is greater than the threshold are dropped. Always returns 1.
  int SetVerbosity(int32_t threshold);
  int32_t GetVerbosity() const { return verbosity_.load(); }
  int32_t GetMaxSizeMB() const { return maxSizeMB_.load(); }
  // Source of the UpTime column (not owned); null gives 0.
  void SetUptimeCounters(UptimeCounters* counters);
  // When on, the writer thread re-reads the time zone from the time-configuration file before each batch and makes
  // it the device's zone (TimeZone::SetLocal), which the local-time column of every record follows.
  void SetTimezoneReload(bool flag);
  // Appends a destination (not owned).
  void AddDestination(LogDestination* destination);
  // Stores the megabytes and gives each destination megabytes * 1048576 / files bytes per file.
  void SetMaxSize(int32_t megabytes, int32_t numberOfFiles);
  // SetMaxSize(megabytes, 10).
  void SetLevelTen(int32_t megabytes);

  // Replaces the summary's limits, forgetting what it counted (tests).
  void SetRepeatLimits(const LogRepeatLimits& limits);

  // Formats and queues one record; false when the level filter dropped it, or when the record is a client's
  // (LogClientScope) that its summary leaves out: it is counted, and told in the summary line at its period's end
  // (module "System", code "Lines left out", at the lowest level of the lines it tells of).
  bool Log(const char* sourceFile, const char* equipment, const char* computer, int32_t level, const char* product,
           const char* actor, int32_t cameraId, int32_t laneId, const char* module, int32_t logType,
           int32_t eventCode, const char* eventName, const char* format, va_list args)
      __attribute__((format(printf, 14, 0)));
  // Whether a console line of the calling thread's client (LogClientScope), of that source file and format, is
  // printed: the client's console lines have a share of their own under the same rules as its log lines (counted as
  // the client's name followed by kOnTheConsole); one left out is counted and told in that share's summary line in
  // the log. Always true outside every scope.
  bool AdmitConsoleLine(const char* sourceFile, const char* format);
  // Queues a record whose times are already formatted; false when the level filter dropped it.
  bool AddRecord(const char* utcTime, const char* localTime, int32_t uptime, const char* sourceFile,
                 const char* equipment, const char* computer, int32_t level, const char* product, const char* actor,
                 int32_t cameraId, int32_t laneId, const char* module, int32_t logType, int32_t eventCode,
                 const char* eventName, const char* freeText);

  // Lets each destination list its files into the caller's list, up to the first that succeeds.
  void ListLogFiles(std::vector<LogFileInfo*>& list);
  // The first destination folder, null when none.
  const char* GetLogDirectory();
  // Deletes every listed log file.
  void DeleteLogFiles();
  // Writes everything queued so far and the summaries of the periods under way, ends the writer; later records
  // are dropped. Idempotent.
  void Stop();
  // Records dropped so far because the queue was full.
  uint64_t DroppedRecords();

  // "%04d/%02d/%02d %02d:%02d:%02d.%03d" of the current time, in UTC or the device's local time, bounded by size.
  static char* FormatUtcNow(char* buffer, size_t size);
  static char* FormatLocalNow(char* buffer, size_t size);

 private:
  static void* WriterThread(void* self);
  // Fork handlers of the process logger: its lock is held across fork in the parent and released on both sides.
  static void PrepareFork();
  static void AfterFork();
  void WriterLoop();
  void Queue(LogRecord&& record);
  // The record that tells how many records the full queue dropped.
  LogRecord DropReport(uint64_t dropped);
  // Whether the client's line of that cause is written; queues the summaries due first.
  bool Admit(const std::string& client, const char* sourceFile, const char* format, int32_t level);
  // Queues one summary record per summary, stamped realNs. REQUIRES: mutex_ not held.
  void QueueSummaries(const std::vector<LogRepeatSummary::Summary>& summaries, int64_t realNs);
  // A line of the logger's own ("System"), stamped realNs, with the device's columns. REQUIRES: mutex_ not held.
  LogRecord OwnRecord(int64_t realNs, int32_t level, const char* eventName, const std::string& text);
  // Queues a record. REQUIRES: mutex_ held.
  void QueueLocked(LogRecord&& record);
  // Runs on the writer thread: reads the time-configuration file and sets the zone it names.
  void ReloadTimezone();

  std::vector<LogDestination*> destinations_;
  const size_t capacity_;
  std::deque<LogRecord> queue_;     // guarded by mutex_
  uint64_t dropped_ = 0;            // guarded by mutex_
  uint64_t droppedUnreported_ = 0;  // guarded by mutex_
  LogRepeatSummary repeats_;        // guarded by mutex_
  // The time the writer waits for: INT64_MAX for a record only, INT64_MIN while it writes. Guarded by mutex_.
  int64_t wakeAt_ = INT64_MIN;
  // When Stop was asked, on both clocks. Guarded by mutex_.
  int64_t stopNs_ = INT64_MIN;
  int64_t stopRealNs_ = INT64_MIN;
  pthread_mutex_t mutex_;
  pthread_cond_t cond_;
  bool stop_ = false;
  bool joined_ = false;
  pthread_t writer_;
  bool writerStarted_ = false;
  std::atomic<int32_t> verbosity_{1};
  std::atomic<int32_t> maxSizeMB_{10};
  std::atomic<UptimeCounters*> uptime_{nullptr};
  std::atomic<bool> timezoneReload_{false};
  int32_t timeCfgChangeTime_ = 0;  // writer thread only
};
