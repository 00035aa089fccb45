#include "foundation/Logger.h"

#include <regex.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "foundation/Env.h"
#include "foundation/LogClientScope.h"
#include "foundation/LogContext.h"
#include "foundation/LogVocabulary.h"
#include "foundation/PackagePaths.h"
#include "foundation/ThreadPolicy.h"
#include "foundation/TimeZone.h"
#include "foundation/UptimeCounters.h"

namespace {

pthread_mutex_t g_instanceMutex = PTHREAD_MUTEX_INITIALIZER;
std::atomic<Logger*> g_instance{nullptr};

const size_t kTimeTextSize = 32;
const size_t kMessageSize = 1024;

void FormatFields(const struct tm& fields, int millisecond, char* buffer, size_t size) {
  // A field out of its range only shortens the text; the result is checked so the cut is deliberate.
  int n = snprintf(buffer, size, "%04d/%02d/%02d %02d:%02d:%02d.%03d", fields.tm_year + 1900, fields.tm_mon + 1,
                   fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec, millisecond);
  if (n < 0 && size > 0) buffer[0] = '\0';
}

// Formats one clock reading (nanoseconds since the epoch) in UTC, or in local time of zone when given.
void FormatInstant(int64_t ns, const TimeZone* zone, char* buffer, size_t size) {
  time_t seconds = static_cast<time_t>(ns / 1000000000LL);
  int millisecond = static_cast<int>((ns % 1000000000LL) / 1000000LL);
  struct tm fields = {};
  if (zone == nullptr) {
    gmtime_r(&seconds, &fields);
  } else {
    zone->ToLocal(seconds, &fields);
  }
  FormatFields(fields, millisecond, buffer, size);
}

// What a summary counts a client's line under: its format and source file, "\"Cmd refused - %.200s\" (Admin.cpp)".
std::string CauseOf(const char* sourceFile, const char* format) {
  const size_t kFormatShown = 64;
  const char* file = sourceFile != nullptr ? sourceFile : "";
  const char* slash = std::strrchr(file, '/');
  if (slash != nullptr) file = slash + 1;
  const std::string text = format != nullptr ? format : "";
  return "\"" + text.substr(0, kFormatShown) + (text.size() > kFormatShown ? "...\" (" : "\" (") + file + ")";
}

char* FormatNow(char* buffer, size_t size, const TimeZone* zone) {
  if (buffer == nullptr || size == 0) return buffer;
  FormatInstant(Env::Clock().RealtimeNs(), zone, buffer, size);
  return buffer;
}

}  // namespace

const char* const Logger::kLinesLeftOut = "Lines left out";
const char* const Logger::kOnTheConsole = " on the console";

Logger* Logger::GetInstance() {
  Logger* logger = g_instance.load(std::memory_order_acquire);
  if (logger != nullptr) return logger;
  pthread_mutex_lock(&g_instanceMutex);
  logger = g_instance.load(std::memory_order_relaxed);
  if (logger == nullptr) {
    logger = new Logger();
    g_instance.store(logger, std::memory_order_release);
    pthread_atfork(&Logger::PrepareFork, &Logger::AfterFork, &Logger::AfterFork);
  }
  pthread_mutex_unlock(&g_instanceMutex);
  return logger;
}

// fork() copies only the calling thread: a child forked while another thread held the queue's lock would wait
// for it for ever as soon as it logs. The process logger's lock is held across every fork; the child's records
// are queued (up to the capacity) and never written, as the writer thread stays behind in the parent.
void Logger::PrepareFork() { pthread_mutex_lock(&g_instance.load()->mutex_); }

void Logger::AfterFork() { pthread_mutex_unlock(&g_instance.load()->mutex_); }

Logger::Logger() : Logger(kDefaultCapacity) {}

Logger::Logger(size_t capacity) : capacity_(capacity > 0 ? capacity : 1) {
  pthread_mutex_init(&mutex_, nullptr);
  // Timed waits for the summaries due run on the monotonic clock.
  Env::InitMonotonicCond(&cond_);
  writerStarted_ = pthread_create(&writer_, nullptr, &Logger::WriterThread, this) == 0;
}

Logger::~Logger() {
  Stop();
  pthread_cond_destroy(&cond_);
  pthread_mutex_destroy(&mutex_);
}

int Logger::SetVerbosity(int32_t threshold) {
  verbosity_.store(threshold);
  return 1;
}

void Logger::SetUptimeCounters(UptimeCounters* counters) { uptime_.store(counters); }

void Logger::SetTimezoneReload(bool flag) { timezoneReload_.store(flag); }

void Logger::AddDestination(LogDestination* destination) {
  if (destination == nullptr) return;
  pthread_mutex_lock(&mutex_);
  destinations_.push_back(destination);
  pthread_mutex_unlock(&mutex_);
}

void Logger::SetMaxSize(int32_t megabytes, int32_t numberOfFiles) {
  maxSizeMB_.store(megabytes);
  if (numberOfFiles <= 0) return;
  // 64-bit so that large sizes cannot overflow; a file never holds more than INT32_MAX bytes.
  int64_t bytes = static_cast<int64_t>(megabytes) * 1048576LL / numberOfFiles;
  if (bytes > INT32_MAX) bytes = INT32_MAX;
  if (bytes < 0) bytes = 0;
  pthread_mutex_lock(&mutex_);
  std::vector<LogDestination*> destinations = destinations_;
  pthread_mutex_unlock(&mutex_);
  for (LogDestination* destination : destinations) {
    destination->SetMaxSize(static_cast<int32_t>(bytes), numberOfFiles);
  }
}

void Logger::SetLevelTen(int32_t megabytes) { SetMaxSize(megabytes, 10); }

bool Logger::Log(const char* sourceFile, const char* equipment, const char* computer, int32_t level,
                 const char* product, const char* actor, int32_t cameraId, int32_t laneId, const char* module,
                 int32_t logType, int32_t eventCode, const char* eventName, const char* format, va_list args) {
  if (level > verbosity_.load()) return false;
  // Before any formatting: a client's flood costs a count, not a line.
  const std::string& client = LogClientScope::Current();
  if (!client.empty() && !Admit(client, sourceFile, format, level)) return false;
  char utc[kTimeTextSize];
  char local[kTimeTextSize];
  // One clock reading for both texts.
  int64_t ns = Env::Clock().RealtimeNs();
  FormatInstant(ns, nullptr, utc, sizeof utc);
  FormatInstant(ns, TimeZone::Local().get(), local, sizeof local);
  char message[kMessageSize];
  message[0] = '\0';
  if (format != nullptr) vsnprintf(message, sizeof message, format, args);
  int32_t uptime = 0;
  UptimeCounters* counters = uptime_.load();
  if (counters != nullptr) {
    counters->Refresh();
    uptime = counters->GetSoftwareUptime();
  }
  Queue(LogRecord(utc, local, uptime, sourceFile, equipment, computer, level, product, actor, cameraId, laneId, module,
                  logType, eventCode, eventName, message));
  return true;
}

bool Logger::AdmitConsoleLine(const char* sourceFile, const char* format) {
  const std::string& client = LogClientScope::Current();
  // Counted apart from the client's log lines, so that its console lines never leave its log lines out.
  return client.empty() || Admit(client + kOnTheConsole, sourceFile, format, 1);
}

bool Logger::AddRecord(const char* utcTime, const char* localTime, int32_t uptime, const char* sourceFile,
                       const char* equipment, const char* computer, int32_t level, const char* product,
                       const char* actor, int32_t cameraId, int32_t laneId, const char* module, int32_t logType,
                       int32_t eventCode, const char* eventName, const char* freeText) {
  if (level > verbosity_.load()) return false;
  Queue(LogRecord(utcTime, localTime, uptime, sourceFile, equipment, computer, level, product, actor, cameraId, laneId,
                  module, logType, eventCode, eventName, freeText));
  return true;
}

void Logger::Queue(LogRecord&& record) {
  pthread_mutex_lock(&mutex_);
  QueueLocked(std::move(record));
  pthread_mutex_unlock(&mutex_);
}

void Logger::QueueLocked(LogRecord&& record) {
  // No writer any more: the record would never be written, so it is not kept.
  if (joined_) return;
  if (queue_.size() >= capacity_) {
    // A stalled destination must not take the process's memory: the newest records go, counted.
    ++dropped_;
    ++droppedUnreported_;
    return;
  }
  queue_.push_back(std::move(record));
  pthread_cond_signal(&cond_);
}

void Logger::SetRepeatLimits(const LogRepeatLimits& limits) {
  pthread_mutex_lock(&mutex_);
  repeats_ = LogRepeatSummary(limits);
  pthread_mutex_unlock(&mutex_);
}

bool Logger::Admit(const std::string& client, const char* sourceFile, const char* format, int32_t level) {
  // The clocks are read outside the lock: a time source may log under its own.
  const int64_t now = Env::Clock().MonotonicNs();
  const int64_t real = Env::Clock().RealtimeNs();
  const std::string cause = CauseOf(sourceFile, format);
  std::vector<LogRepeatSummary::Summary> due;
  pthread_mutex_lock(&mutex_);
  const bool admitted = repeats_.Admit(client, cause, level, now, real, &due);
  if (!admitted && repeats_.NextDue() < wakeAt_) {
    // The writer waits for a later time, or for nothing: it must write this period's summary at its end.
    wakeAt_ = repeats_.NextDue();
    pthread_cond_signal(&cond_);
  }
  pthread_mutex_unlock(&mutex_);
  QueueSummaries(due, real);
  return admitted;
}

LogRecord Logger::OwnRecord(int64_t realNs, int32_t level, const char* eventName, const std::string& text) {
  char utc[kTimeTextSize];
  char local[kTimeTextSize];
  FormatInstant(realNs, nullptr, utc, sizeof utc);
  FormatInstant(realNs, TimeZone::Local().get(), local, sizeof local);
  int32_t uptime = 0;
  UptimeCounters* counters = uptime_.load();
  if (counters != nullptr) {
    counters->Refresh();
    uptime = counters->GetSoftwareUptime();
  }
  // The device's columns, as every other line carries them: a collector files lines by device.
  return LogRecord(utc, local, uptime, "Logger.cpp", LogContext::IpAddress().c_str(),
                   LogContext::DeviceName().c_str(), level, LogContext::ProductVersion().c_str(), "system",
                   LogContext::CameraId(), -1, "System", LogTypeEvent, 0, eventName, text.c_str());
}

void Logger::QueueSummaries(const std::vector<LogRepeatSummary::Summary>& summaries, int64_t realNs) {
  if (summaries.empty()) return;
  // Built outside the lock: the device's accessors take locks of their own, under which a thread may log.
  std::vector<LogRecord> records;
  records.reserve(summaries.size());
  for (const LogRepeatSummary::Summary& summary : summaries) {
    char start[kTimeTextSize];
    FormatInstant(summary.startRealNs, nullptr, start, sizeof start);
    records.push_back(OwnRecord(realNs, summary.level, kLinesLeftOut, summary.Text(std::string(start) + " UTC")));
  }
  pthread_mutex_lock(&mutex_);
  for (LogRecord& record : records) QueueLocked(std::move(record));
  pthread_mutex_unlock(&mutex_);
}

uint64_t Logger::DroppedRecords() {
  pthread_mutex_lock(&mutex_);
  const uint64_t dropped = dropped_;
  pthread_mutex_unlock(&mutex_);
  return dropped;
}

LogRecord Logger::DropReport(uint64_t dropped) {
  LogRecord report = OwnRecord(Env::Clock().RealtimeNs(), 1, nullptr,
                               std::to_string(dropped) + " log records dropped: the log queue was full");
  report.event.type = LogTypeError;
  return report;
}

void* Logger::WriterThread(void* self) {
  static_cast<Logger*>(self)->WriterLoop();
  return nullptr;
}

void Logger::WriterLoop() {
  // A record logged mid-frame must not hand the processor to the writer before the frame is done.
  SetCurrentThreadPolicy(ThreadPolicy::kBackground);
  for (;;) {
    int64_t now = Env::Clock().MonotonicNs();
    int64_t real = Env::Clock().RealtimeNs();
    std::vector<LogRepeatSummary::Summary> due;
    pthread_mutex_lock(&mutex_);
    // At the stop, the periods under way are told as they stand when it was asked.
    if (stop_) {
      now = std::max(now, stopNs_);
      real = std::max(real, stopRealNs_);
      repeats_.TakeAll(now, &due);
    } else {
      repeats_.TakeDue(now, &due);
    }
    if (!due.empty()) {
      pthread_mutex_unlock(&mutex_);
      QueueSummaries(due, real);
      continue;
    }
    if (stop_ && queue_.empty()) {
      pthread_mutex_unlock(&mutex_);
      return;
    }
    if (queue_.empty()) {
      // Until a record comes, or the first period with lines left out ends.
      wakeAt_ = repeats_.NextDue();
      if (wakeAt_ == INT64_MAX) {
        pthread_cond_wait(&cond_, &mutex_);
      } else {
        Env::Clock().WaitUntil(&cond_, &mutex_, wakeAt_);
      }
      wakeAt_ = INT64_MIN;
      pthread_mutex_unlock(&mutex_);
      continue;
    }
    std::deque<LogRecord> batch;
    batch.swap(queue_);
    const uint64_t dropped = droppedUnreported_;
    droppedUnreported_ = 0;
    std::vector<LogDestination*> destinations = destinations_;
    pthread_mutex_unlock(&mutex_);

    if (timezoneReload_.load()) ReloadTimezone();
    for (const LogRecord& record : batch) {
      for (LogDestination* destination : destinations) destination->Write(record);
    }
    if (dropped > 0) {
      const LogRecord report = DropReport(dropped);
      for (LogDestination* destination : destinations) destination->Write(report);
    }
  }
}

void Logger::Stop() {
  // The periods under way end now: the writer may have read the clocks before this call.
  const int64_t now = Env::Clock().MonotonicNs();
  const int64_t real = Env::Clock().RealtimeNs();
  pthread_mutex_lock(&mutex_);
  if (stop_) {
    pthread_mutex_unlock(&mutex_);
    return;
  }
  stop_ = true;
  stopNs_ = now;
  stopRealNs_ = real;
  pthread_cond_signal(&cond_);
  pthread_mutex_unlock(&mutex_);
  if (writerStarted_) pthread_join(writer_, nullptr);
  pthread_mutex_lock(&mutex_);
  joined_ = true;
  queue_.clear();
  pthread_mutex_unlock(&mutex_);
}

void Logger::ListLogFiles(std::vector<LogFileInfo*>& list) {
  pthread_mutex_lock(&mutex_);
  std::vector<LogDestination*> destinations = destinations_;
  pthread_mutex_unlock(&mutex_);
  for (LogDestination* destination : destinations) {
    if (destination->ListFiles(list) != 0) break;
  }
}

const char* Logger::GetLogDirectory() {
  pthread_mutex_lock(&mutex_);
  std::vector<LogDestination*> destinations = destinations_;
  pthread_mutex_unlock(&mutex_);
  for (LogDestination* destination : destinations) {
    const char* directory = destination->GetDirectory();
    if (directory != nullptr) return directory;
  }
  return nullptr;
}

void Logger::DeleteLogFiles() {
  const char* directory = GetLogDirectory();
  if (directory == nullptr) return;
  std::vector<LogFileInfo*> list;
  ListLogFiles(list);
  for (LogFileInfo* info : list) {
    std::string path = std::string(directory) + "/" + info->name;
    std::remove(path.c_str());
    delete info;
  }
}

char* Logger::FormatUtcNow(char* buffer, size_t size) { return FormatNow(buffer, size, nullptr); }

char* Logger::FormatLocalNow(char* buffer, size_t size) { return FormatNow(buffer, size, TimeZone::Local().get()); }

// The time-configuration file holds lines such as "timezone = Europe/Paris"; the last such line wins and becomes
// the device's zone, as a zone the time settings set does.
void Logger::ReloadTimezone() {
  const char* path = GetTimeCfgPath();
  if (path == nullptr) return;
  struct stat status;
  if (stat(path, &status) != 0) return;
  int32_t changeTime = static_cast<int32_t>(status.st_ctime);
  if (changeTime == timeCfgChangeTime_) return;
  timeCfgChangeTime_ = changeTime;
  FILE* file = fopen(path, "r");
  if (file == nullptr) return;
  regex_t pattern;
  if (regcomp(&pattern, "^[[:space:]]*timezone[[:space:]]*=[[:space:]]*(.*)$", REG_EXTENDED | REG_NEWLINE) != 0) {
    fclose(file);
    return;
  }
  char line[256];
  while (fgets(line, sizeof line, file) != nullptr) {
    regmatch_t match[2];
    if (regexec(&pattern, line, 2, match, 0) != 0) continue;
    if (match[1].rm_so < 0 || match[1].rm_eo <= match[1].rm_so) continue;
    std::string value(line + match[1].rm_so, static_cast<size_t>(match[1].rm_eo - match[1].rm_so));
    TimeZone::SetLocal(value);
  }
  regfree(&pattern);
  fclose(file);
}
