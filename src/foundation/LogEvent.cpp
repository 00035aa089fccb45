/*
 * Callers' log calls are filtered by verbosity, completed with the device values and handed
 * through Forward to the process-wide Logger, which formats the text and queues the record for its
 * writer thread. The variants differ only in where the device values come from and whether an
 * event code or a name is given. Source paths are shortened to their place in the tree on the way.
 * Logging starts with InitLogging, which adds the CSV destination, and ends with ShutdownLogging,
 * after which records are discarded. Console lines bypass the queue and are printed on the calling
 * thread.
 */
#include "foundation/LogEvent.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "foundation/LogContext.h"
#include "foundation/LogDestinationCSV.h"
#include "foundation/Logger.h"

namespace {

// Both the divisor of the total size and the file count given to the destination, so the two must
// stay the same number.
const int32_t kLogFiles = 10;

// This file's own place in the tree.
constexpr char kThisFile[] = "src/foundation/LogEvent.cpp";

// The length of what precedes the tree in the paths this build compiled; 0 when this file's own path does not end
// as expected.
size_t BuildPrefixLength() {
  // Worked out once, on first use. For a __FILE__ of "/build/src/foundation/LogEvent.cpp" it is 34
  // - 27 = 7, the length of "/build/".
  static const size_t length = [] {
    const char* const built = __FILE__;
    const size_t file = std::strlen(built);
    const size_t tail = sizeof kThisFile - 1;
    return file >= tail && std::strcmp(&built[file - tail], kThisFile) == 0 ? file - tail : 0;
  }();
  return length;
}

// Declared apart from its definition to carry the format attribute; the 0 says that the arguments
// come as a va_list and cannot be checked against the format.
bool Forward(const char* sourceFile, int32_t verbosity, const char* actor, const std::string& equipment,
             const std::string& computer, const std::string& product, int32_t cameraId, int32_t laneId,
             const char* module, LogType type, int32_t eventCode, const char* eventName, const char* format,
             va_list args) __attribute__((format(printf, 13, 0)));

// Puts the arguments into the order Logger::Log expects. The c_str() pointers need to live only
// for this call, as the LogRecord copies its texts before Log returns.
bool Forward(const char* sourceFile, int32_t verbosity, const char* actor, const std::string& equipment,
             const std::string& computer, const std::string& product, int32_t cameraId, int32_t laneId,
             const char* module, LogType type, int32_t eventCode, const char* eventName, const char* format,
             va_list args) {
  return Logger::GetInstance()->Log(SourcePathInTree(sourceFile), equipment.c_str(), computer.c_str(), verbosity,
                                    product.c_str(), actor, cameraId, laneId, module, type, eventCode, eventName,
                                    format, args);
}

}  // namespace

// Allocates nothing: the result points into sourceFile, or to a fixed empty text, and is valid
// only as long as the argument is.
const char* SourcePathInTree(const char* sourceFile) {
  if (sourceFile == nullptr) return "";
  const size_t prefix = BuildPrefixLength();
  const char* path = sourceFile;
  if (prefix > 0 && std::strncmp(path, __FILE__, prefix) == 0) path += prefix;
  // A loop, because the two prefixes can be repeated and mixed, as in "./../../src/a.cpp".
  for (;;) {
    if (std::strncmp(path, "./", 2) == 0) {
      path += 2;
    } else if (std::strncmp(path, "../", 3) == 0) {
      path += 3;
    } else {
      break;
    }
  }
  const char* first = nullptr;
  for (const char* top : {"/src/", "/tests/", "/bench/", "/tools/"}) {
    // A path that already starts with a top folder is kept whole, even if an earlier round found
    // another one inside: "tests/src/a.cpp" stays as it is.
    if (std::strncmp(path, top + 1, std::strlen(top + 1)) == 0) return path;
    const char* at = std::strstr(path, top);
    // The leftmost match wins, whatever the order of the list: "/work/src/field/tests/a.cpp" gives
    // "src/field/tests/a.cpp".
    if (at != nullptr && (first == nullptr || at < first)) first = at;
  }
  return first != nullptr ? first + 1 : path;
}

// Call once: every call adds another destination, and the writer writes each record to all of
// them. The counters are kept by pointer and read for later records, so they must outlive the
// logging.
void InitLogging(int32_t verbosity, int32_t maxSizeMB, const char* folder, UptimeCounters* counters,
                 bool timezoneReload) {
  Logger* logger = Logger::GetInstance();
  logger->SetVerbosity(verbosity);
  logger->SetUptimeCounters(counters);
  logger->SetTimezoneReload(timezoneReload);
  // In 64 bits, since the product passes the 32-bit range from 2048 MB on. 50 MB gives 5242880
  // bytes per file; 20480 MB would give 2147483648, one more than INT32_MAX, and is cut to that.
  int64_t bytes = static_cast<int64_t>(maxSizeMB) * 1048576LL / kLogFiles;
  if (bytes > INT32_MAX) bytes = INT32_MAX;
  if (bytes < 0) bytes = 0;
  // Lives as long as the logger, which is never destroyed.
  logger->AddDestination(new LogDestinationCSV(folder, static_cast<int32_t>(bytes), kLogFiles));
}

void ShutdownLogging() { Logger::GetInstance()->Stop(); }

// Affects later calls only; records already queued are still written.
void SetLogVerbosity(int32_t level) { Logger::GetInstance()->SetVerbosity(level); }

// True means that the record was admitted, not that it reached a file: the Logger still returns
// true when its full queue drops the record.
bool LogEvent(const char* sourceFile, int32_t verbosity, const char* actor, const std::string& equipment,
              const std::string& computer, const std::string& product, int32_t cameraId, int32_t laneId,
              const char* module, LogType type, int32_t eventCode, const char* format, ...) {
  // A higher number is filtered first: at threshold 3, level 3 passes and level 4 is dropped
  // before its arguments are touched.
  if (verbosity > Logger::GetInstance()->GetVerbosity()) return false;
  va_list args;
  va_start(args, format);
  bool queued = Forward(sourceFile, verbosity, actor, equipment, computer, product, cameraId, laneId, module, type,
                        eventCode, nullptr, format, args);
  va_end(args);
  return queued;
}

bool LogEvent(const char* sourceFile, int32_t verbosity, const char* actor, int32_t laneId, const char* module,
              LogType type, int32_t eventCode, const char* format, ...) {
  // The filter first, so that a dropped record does not fetch the device values.
  if (verbosity > Logger::GetInstance()->GetVerbosity()) return false;
  va_list args;
  va_start(args, format);
  bool queued = Forward(sourceFile, verbosity, actor, LogContext::IpAddress(), LogContext::DeviceName(),
                        LogContext::ProductVersion(), LogContext::CameraId(), laneId, module, type, eventCode,
                        nullptr, format, args);
  va_end(args);
  return queued;
}

bool LogEventWithName(const char* sourceFile, int32_t verbosity, const char* actor, const std::string& equipment,
                      const std::string& computer, const std::string& product, int32_t cameraId, int32_t laneId,
                      const char* module, LogType type, const char* eventName, const char* format, ...) {
  if (verbosity > Logger::GetInstance()->GetVerbosity()) return false;
  va_list args;
  va_start(args, format);
  // Code 0 is only a filler: LogRecord prefers the name and falls back to the code's name when the
  // name is null or empty.
  bool queued = Forward(sourceFile, verbosity, actor, equipment, computer, product, cameraId, laneId, module, type, 0,
                        eventName, format, args);
  va_end(args);
  return queued;
}

bool LogEventWithName(const char* sourceFile, int32_t verbosity, const char* actor, int32_t laneId,
                      const char* module, LogType type, const char* eventName, const char* format, ...) {
  if (verbosity > Logger::GetInstance()->GetVerbosity()) return false;
  va_list args;
  va_start(args, format);
  bool queued = Forward(sourceFile, verbosity, actor, LogContext::IpAddress(), LogContext::DeviceName(),
                        LogContext::ProductVersion(), LogContext::CameraId(), laneId, module, type, 0, eventName,
                        format, args);
  va_end(args);
  return queued;
}

// The caller keeps ownership of args: it calls va_end, and must not read further arguments from
// the list after this call, as formatting may have consumed them.
bool LogEventWithNameV(const char* sourceFile, int32_t verbosity, const char* actor, int32_t laneId,
                       const char* module, LogType type, const char* eventName, const char* format, va_list args) {
  if (verbosity > Logger::GetInstance()->GetVerbosity()) return false;
  return Forward(sourceFile, verbosity, actor, LogContext::IpAddress(), LogContext::DeviceName(),
                 LogContext::ProductVersion(), LogContext::CameraId(), laneId, module, type, 0, eventName, format,
                 args);
}

// Not subject to the verbosity threshold. Except for a cut line, the line break must come from the
// caller's format.
void ConsolePrint(const char* sourceFile, const char* format, ...) {
  // Given the format, not the finished text, so that lines differing only in their values are
  // counted under one cause.
  if (!Logger::GetInstance()->AdmitConsoleLine(sourceFile, format)) return;
  // The size of a log line's text: a client's long value prints no more than its log line would hold.
  char line[1024];
  va_list args;
  va_start(args, format);
  // Returns the length the whole text would have had, which is how the cut is noticed below: from
  // 1024 on, only 1023 characters fit.
  const int length = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (length < 0) return;
  fputs(line, stdout);
  // A line cut short still ends its line.
  if (static_cast<size_t>(length) >= sizeof line) fputc('\n', stdout);
}
