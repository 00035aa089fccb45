// Coded error and event lines of one named channel, in a size-capped NEW/OLD file pair of the error folder
// and, optionally, one file per day. A line with code 31 ("ERR. System") ends the process with status 33.
// A folder that cannot be made or a rotation that fails is reported to the event log (module "System").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CErrorLog {
 public:
  // Channel "SystemErr".
  CErrorLog();
  explicit CErrorLog(const char* channel);
  ~CErrorLog();

  // Writes one line; does not return when the low byte of the code is 31.
  void Log(int code, const char* message);
  void Log(int code, int number, const char* message);
  // Switches to channel "SystemErr" and logs the message with code 31 (does not return).
  void LogFatal(const char* message);
  // The daily file (when files by day are on), then the capped file.
  void Write(const char* channel, const char* line, int year, int month, int day, int hour, int minute,
             int second);

  const std::string& Channel() const { return channel_; }
  const std::string& ErrorFolder() const { return errorFolder_; }
  int MaxSizeKb() const { return maxSizeKb_; }
  bool FilesByDay() const { return byDay_; }

 private:
  void Init(const char* channel);
  void WriteDaily(const char* channel, const char* line, int year, int month, int day, int hour, int minute,
                  int second);
  void WriteCapped(const char* channel, const char* line, int year, int month, int day, int hour, int minute,
                   int second);
  // Logs "<what> <path>: <text of errno>" to the event log when *failing was clear; sets it.
  void ReportFailure(bool* failing, const char* what, const std::string& path);

  std::string channel_;
  std::string errorFolder_;
  int maxSizeKb_ = 500;
  bool byDay_ = false;
  int64_t createdUtc_ = 0;  // seconds since the epoch
  // Set while a folder cannot be made or NEW cannot be renamed, so the event log gets one line per failure
  // rather than one per write.
  bool folderFailing_ = false;
  bool rotationFailing_ = false;
};

// Logs the message with code 31 through a temporary CErrorLog (does not return).
void LogFatalSystemError(const char* message);
// Builds and releases a CErrorLog, so that the settings store records the defaults of missing keys.
void InitErrorLogSettings();
// Copies the text of the code's low byte into out (at least 257 bytes); 1 when found, else 0 with
// "Unknow error : %d".
int ErrorCodeText(int code, char* out);
// "%d\t%s\t\t%s" (number <= 0) or "%d\t%s\t%d\t%s" into out (at least outSize bytes); returns its length.
int FormatErrorLogLine(int code, int number, const char* message, char* out, size_t outSize);
