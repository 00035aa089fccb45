// The logging front end through which every module logs: start and stop of logging, the verbosity setter,
// and LogEvent / LogEventWithName, which hand one record to the Logger.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "foundation/LogClientScope.h"
#include "foundation/LogVocabulary.h"

class UptimeCounters;

// Sets up the logger: verbosity, uptime counters, time-zone reload flag, and a CSV destination in the folder
// (megabytes * 1048576 / 10 bytes per file, 10 files).
void InitLogging(int32_t verbosity, int32_t maxSizeMB, const char* folder, UptimeCounters* counters,
                 bool timezoneReload);
// Writes what is queued and stops the writer; call after the last record.
void ShutdownLogging();
// Sets the verbosity threshold.
void SetLogVerbosity(int32_t level);

// The source-file column of a record: a compiled file's path inside the tree ("src/field/PrtChannel.cpp"), never
// the folders of the machine that built it. The build's prefix is what precedes this front end's own place in the
// tree in its own __FILE__ (an absolute folder, or "../../" where the compiler cache made paths relative). What
// remains of a path built another way loses its leading "./" and "../" and everything before its first top folder
// of the tree (src, tests, bench, tools). A name that is no such path ("OEM_SDK", "Sources/StopTracker") stays as
// it is; null gives "".
const char* SourcePathInTree(const char* sourceFile);

// Queues one record with the device values passed by the caller (GetLogIpAddress() and its siblings).
// Returns false when the verbosity threshold dropped it, or when it is a client's line that the client's summary
// only counts (LogClientScope).
bool LogEvent(const char* sourceFile, int32_t verbosity, const char* actor, const std::string& equipment,
              const std::string& computer, const std::string& product, int32_t cameraId, int32_t laneId,
              const char* module, LogType type, int32_t eventCode, const char* format, ...)
    __attribute__((format(printf, 12, 13)));
// The same, with the device values taken from the registered LogContext at the moment of the call.
bool LogEvent(const char* sourceFile, int32_t verbosity, const char* actor, int32_t laneId, const char* module,
              LogType type, int32_t eventCode, const char* format, ...) __attribute__((format(printf, 8, 9)));

// As LogEvent, with an explicit event name written in the Code column instead of a code's name.
bool LogEventWithName(const char* sourceFile, int32_t verbosity, const char* actor, const std::string& equipment,
                      const std::string& computer, const std::string& product, int32_t cameraId, int32_t laneId,
                      const char* module, LogType type, const char* eventName, const char* format, ...)
    __attribute__((format(printf, 12, 13)));
bool LogEventWithName(const char* sourceFile, int32_t verbosity, const char* actor, int32_t laneId,
                      const char* module, LogType type, const char* eventName, const char* format, ...)
    __attribute__((format(printf, 8, 9)));
// The same with the arguments in a list, for a caller's own printf-style wrapper: a client's line is counted under
// the wrapper's caller's format (LogClientScope), not under the wrapper's.
bool LogEventWithNameV(const char* sourceFile, int32_t verbosity, const char* actor, int32_t laneId,
                       const char* module, LogType type, const char* eventName, const char* format, va_list args)
    __attribute__((format(printf, 8, 0)));

// Prints one line on the program's console (stdout), cut to what a log line's text holds. Within a LogClientScope
// it is one of the client's console lines, which have their own share under the log's rules (Logger::
// AdmitConsoleLine): beyond it a line is left out and told in the log's summary, so that nothing a client sends
// writes more to the console than the log's rules allow.
void ConsolePrint(const char* sourceFile, const char* format, ...) __attribute__((format(printf, 2, 3)));
