// Helpers of the logging tests: a destination that keeps copies of the records it is given, and text helpers
// to read log files back as lines and fields.
#pragma once

#include <pthread.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/Env.h"
#include "foundation/LogClientScope.h"
#include "foundation/LogDestination.h"
#include "foundation/LogEvent.h"
#include "foundation/LogRecord.h"
#include "foundation/Logger.h"

class LogCapture : public LogDestination {
 public:
  LogCapture() {
    pthread_mutex_init(&mutex_, nullptr);
    Env::InitMonotonicCond(&cond_);
  }
  ~LogCapture() override {
    pthread_cond_destroy(&cond_);
    pthread_mutex_destroy(&mutex_);
  }

  int Write(const LogRecord& record) override {
    pthread_mutex_lock(&mutex_);
    records_.push_back(record);
    pthread_cond_broadcast(&cond_);
    pthread_mutex_unlock(&mutex_);
    return 1;
  }
  void SetMaxSize(int32_t bytesPerFile, int32_t numberOfFiles) override {
    bytesPerFile_ = bytesPerFile;
    numberOfFiles_ = numberOfFiles;
  }

  // Records whose module is the given word (all when empty), once at least count of them arrived or
  // after a generous time-out.
  std::vector<LogRecord> WaitFor(size_t count, const std::string& module = std::string()) {
    int64_t deadline = Env::Clock().MonotonicNs() + 10LL * 1000000000LL;
    pthread_mutex_lock(&mutex_);
    std::vector<LogRecord> found;
    for (;;) {
      found.clear();
      for (const LogRecord& record : records_) {
        if (module.empty() || record.module == module) found.push_back(record);
      }
      if (found.size() >= count) break;
      if (Env::Clock().WaitUntil(&cond_, &mutex_, deadline) == ETIMEDOUT) break;
    }
    pthread_mutex_unlock(&mutex_);
    return found;
  }

  // Forgets what arrived so far (a test of the shared logger starts from an empty capture).
  void Clear() {
    pthread_mutex_lock(&mutex_);
    records_.clear();
    pthread_mutex_unlock(&mutex_);
  }

  std::vector<LogRecord> Records() {
    pthread_mutex_lock(&mutex_);
    std::vector<LogRecord> copy = records_;
    pthread_mutex_unlock(&mutex_);
    return copy;
  }

  int32_t bytesPerFile_ = -1;
  int32_t numberOfFiles_ = -1;

 private:
  pthread_mutex_t mutex_;
  pthread_cond_t cond_;
  std::vector<LogRecord> records_;
};

// A capture added once to the process-wide logger and kept for the life of the process, as the logger is.
inline LogCapture& ProcessLoggerCapture() {
  static LogCapture* capture = [] {
    LogCapture* c = new LogCapture;
    Logger::GetInstance()->AddDestination(c);
    // The tests count every line their pieces log, all of one host: none is left out for a summary.
    LogRepeatLimits unbounded;
    unbounded.linesPerCause = SIZE_MAX;
    unbounded.linesPerClient = SIZE_MAX;
    Logger::GetInstance()->SetRepeatLimits(unbounded);
    return c;
  }();
  return *capture;
}

// The process logger with the product's shares of lines while it lives, unbounded again after it, as the other
// tests find it (ProcessLoggerCapture).
class ProductLogShares {
 public:
  ProductLogShares() { Logger::GetInstance()->SetRepeatLimits(LogRepeatLimits()); }
  ~ProductLogShares() {
    LogRepeatLimits unbounded;
    unbounded.linesPerCause = SIZE_MAX;
    unbounded.linesPerClient = SIZE_MAX;
    Logger::GetInstance()->SetRepeatLimits(unbounded);
  }
  ProductLogShares(const ProductLogShares&) = delete;
  ProductLogShares& operator=(const ProductLogShares&) = delete;
};

// Logs every line the client may write in a period under the product's shares (three causes of 20), so that its
// next lines are left out.
inline void SpendLogShare(const std::string& client) {
  const LogClientScope scope(client);
  for (const char* format : {"spent a %d", "spent b %d", "spent c %d"}) {
    for (int i = 0; i < 20; ++i) LogEvent("LogTestSupport.h", 1, "system", -1, "Spent", LogTypeEvent, 0, format, i);
  }
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Pieces of text between separators (the text after the last separator included, even when empty).
inline std::vector<std::string> SplitText(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(separator, start);
    if (at == std::string::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
}

// The lines of a file whose lines end with the terminator (nothing after the last one).
inline std::vector<std::string> ReadLines(const std::string& path, const std::string& terminator = "\n") {
  std::vector<std::string> lines = SplitText(ReadText(path), terminator);
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}
