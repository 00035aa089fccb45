/*
 * Turns a code, a number and a message into one tab-separated line and appends it to the files of
 * the object's channel. The folder, the size cap and the daily switch are read once, at
 * construction, while the on/off switch is asked for at each Log. Log takes the time, formats the
 * line and passes both to Write, which holds one process-wide mutex around the daily and the
 * capped file. Code 31 then ends in the fatal exit call, whether or not a line was written.
 */
#include "foundation/CErrorLog.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/CBasicPath.h"
#include "foundation/Env.h"
#include "foundation/FileCalls.h"
#include "foundation/FatalExit.h"
#include "foundation/FileOps.h"
#include "foundation/LogEvent.h"
#include "foundation/LogFileAppend.h"
#include "foundation/Registry.h"
#include "foundation/SystemDateTime.h"

// Error log files, in the error folder of the folder set:
//   <channel>_NEW.err (written) and <channel>_OLD.err (the previous one, replaced when NEW outgrows the cap);
//     each line "DD/MM/YYYY<TAB>hh:mm:ss<TAB><log line>\n";
//   with files by day, DDMMYYYY/<channel>_DDMMYYYY.err; each line "hh:mm:ss<TAB><log line>\n".
// A log line is "<code><TAB><code text><TAB><number><TAB><message>", the number left empty when it is 0 or less.
namespace {

const char* const kRoot = "Software\\VANTREL";
const char* const kSystem = "SYSTEM";
const char* const kDefaultChannel = "SystemErr";
const int kFatalCode = 31;
const int kPurgeDays = 180;
// Room for 256 characters and the NUL. ErrorCodeText takes no size, so its callers must pass an
// array of at least this many bytes.
const size_t kTextSize = 257;

// Serialises the writes of every channel in the process, so that two objects of one channel never rotate
// the same files at once (the second would delete the OLD file the first had just made).
pthread_mutex_t g_writeMutex = PTHREAD_MUTEX_INITIALIZER;

struct ErrorCode {
  unsigned char code;
  const char* text;
};

// Searched in order; the last entry is shadowed by the first. Trailing blanks belong to the texts.
const ErrorCode kErrorCodes[] = {
    {0, "NULL"},
    {31, "ERR. System"},
    {1, "ERR. Memory"},
    {2, "ERR. idCamera doesn't exist"},
    {3, "ERR. Grabber"},
    {4, "ERR. video lost"},
    {5, "ERR. video back "},
    {6, "ERR. Compression "},
    {7, "ERR. Socket : "},
    {8, "ERR. Impossible to transmit"},
    {9, "ERR. File : "},
    {10, "ERR. Image"},
    {11, "ERR. Starting"},
    {12, "ERR. Shutdown"},
    {13, "ERR. Detection of ShutDown"},
    {14, "ERR. Command"},
    {15, "ERR. Receipt of config"},
    {16, "ERR. Inhibition of the traffic lane"},
    {17, "ERR. Activation of the traffic lane"},
    {18, "ERR. Modification of the traffic lane sens"},
    {19, "EVT. Purge"},
    {20, "EVT. Starting"},
    {21, "EVT. ShutDown"},
    {22, "EVT. ShutDown_RESET"},
    {23, "EVT. Connected "},
    {24, "EVT. DeConnected "},
    {25, "EVT. Setting the time"},
    {26, "EVT. Receipt of config"},
    {27, "EVT. Receipt of command"},
    {28, "EVT. Activate Camera"},
    {29, "EVT. Deactivate Camera"},
    {30, "EVT. Inhibition of the traffic lane"},
    {33, "EVT. Activate the traffic lane"},
    {34, "EVT. Modification of the traffic lane direction"},
    {35, "EVT. Detection of the lights"},
    {36, "EVT. New Init Lighting image processing"},
    {37, "EVT. Shift Mask"},
    {38, "EVT. SET NEW LANGUAGE"},
    {39, ""},
    {40, "ERR. Communications are lost"},
    {41, "ERR. New link Communications"},
    {42, "ERR. Init IFG impossible"},
    {43, "EVT. Init IFG"},
    {44, "ERR. video lost"},
    {45, "ERR. video back "},
    {46, "ERR. camera moved"},
    {47, "ERR. camera back in place"},
    {48, "ERR. Mask no correct"},
    {49, "EVT. Deactivate Camera for Redondancy "},
    {0, ""},
};

// Codes count modulo 256, also for negative values: 287 becomes 31 and so is fatal, and -1 becomes
// 255.
int LowByte(int code) { return static_cast<int>(static_cast<unsigned int>(code) & 0xFFu); }

// Line breaks inside a message would start a forged line of their own.
std::string OneLine(const char* message) {
  // Null becomes an empty text. Each break is replaced by one blank, so the length stays the same.
  std::string text = message != nullptr ? message : "";
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

int64_t ToSeconds(const SystemDateTime& dt) {
  return DateTimeFieldsToSeconds(dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second);
}

}  // namespace

int ErrorCodeText(int code, char* out) {
  if (out == nullptr) return 0;
  int key = LowByte(code);
  for (const ErrorCode& entry : kErrorCodes) {
    if (entry.code == key) {
      snprintf(out, kTextSize, "%s", entry.text);
      return 1;
    }
  }
  // Shows the full code, while the line's first field shows the low byte: 288 has no entry under
  // 32 and gives "32", a tab and "Unknow error : 288".
  snprintf(out, kTextSize, "Unknow error : %d", code);
  return 0;
}

int FormatErrorLogLine(int code, int number, const char* message, char* out, size_t outSize) {
  if (out == nullptr || outSize == 0) return 0;
  char text[kTextSize];
  ErrorCodeText(code, text);
  const char* body = message != nullptr ? message : "";
  int length;
  if (number <= 0) {
    // The empty number field keeps its tab, so the message is the fourth field in both forms.
    length = snprintf(out, outSize, "%d\t%s\t\t%s", LowByte(code), text, body);
  } else {
    length = snprintf(out, outSize, "%d\t%s\t%d\t%s", LowByte(code), text, number, body);
  }
  if (length < 0) return 0;
  // snprintf returns the length it wanted, not what it stored. A 25-character line in a 10-byte
  // array returns 9 here, so the result can serve as the length of out.
  return static_cast<size_t>(length) >= outSize ? static_cast<int>(outSize - 1) : length;
}

CErrorLog::CErrorLog() { Init(kDefaultChannel); }

CErrorLog::CErrorLog(const char* channel) { Init(channel != nullptr ? channel : kDefaultChannel); }

CErrorLog::~CErrorLog() = default;

void CErrorLog::Init(const char* channel) {
  channel_ = channel;
  if (channel_.size() > 255) channel_.resize(255);
  // A failure part-way leaves the object as far as it got.
  try {
    CBasicPath* folders = nullptr;
    // This constructor can throw. The error folder then stays empty, and Write returns before it
    // touches the disk. The path is copied out because the folder set ends with this block.
    CBasicPath basicPath(&folders);
    errorFolder_ = basicPath.GetErrorDir();
  } catch (...) {
  }
  RegistryGetIntDefault(kRoot, kSystem, "maxErrorFileSizeInKb", 500, 10, 5000, &maxSizeKb_);
  RegistryGetBoolDefault(kRoot, kSystem, "createErrorFilesByDay", false, &byDay_);
  SystemDateTime now;
  GetSystemDateTime(&now);
  // Starting point for the age test in WriteDaily.
  createdUtc_ = ToSeconds(now);
}

void CErrorLog::Log(int code, const char* message) { Log(code, 0, message); }

void CErrorLog::Log(int code, int number, const char* message) {
  bool enabled = true;
  RegistryGetBoolDefault(kRoot, kSystem, "errorLog", true, &enabled);
  // One reading of the clock serves the folder name, the file name and the stamp, so a line logged
  // at midnight cannot be split between two days.
  SystemDateTime now;
  GetSystemDateTime(&now);
  std::string body = OneLine(message);
  // The extra 64 bytes cover the code, the tabs, a number of up to 10 digits and the NUL, so the
  // message is not cut. The resize below drops the unused rest.
  std::string line(body.size() + kTextSize + 64, '\0');
  int length = FormatErrorLogLine(code, number, body.c_str(), &line[0], line.size());
  line.resize(static_cast<size_t>(length));
  // The TechnicalErrors channel is written even with the switch off.
  if (enabled || channel_ == "TechnicalErrors") {
    Write(channel_.c_str(), line.c_str(), now.year, now.month, now.day, now.hour, now.minute, now.second);
  }
  // Stands after Write, so the line has been handed over and the mutex released before the exit
  // call.
  if (LowByte(code) == kFatalCode) CallFatalExit(kFatalExitStatus);
}

void CErrorLog::LogFatal(const char* message) {
  // Changes the object for good: fatal lines go to the default channel whatever channel it was
  // made for.
  channel_ = kDefaultChannel;
  Log(kFatalCode, message);
}

// Reports the first failure of a run only; the callers clear the flag on success, so a later
// failure is reported again. It runs with g_writeMutex held, so nothing called from here may log
// through CErrorLog, or the thread would wait for itself.
void CErrorLog::ReportFailure(bool* failing, const char* what, const std::string& path) {
  // Saved first, before another call can change errno.
  const int error = errno;
  if (*failing) return;
  *failing = true;
  LogEvent(__FILE__, 1, "system", -1, "System", LogTypeError, 0, "%s %s: %s", what, path.c_str(),
           std::strerror(error));
}

void CErrorLog::Write(const char* channel, const char* line, int year, int month, int day, int hour, int minute,
                      int second) {
  if (channel == nullptr || line == nullptr || errorFolder_.empty()) return;
  pthread_mutex_lock(&g_writeMutex);
  // The daily file comes in addition to the capped one, not instead of it.
  if (byDay_) WriteDaily(channel, line, year, month, day, hour, minute, second);
  WriteCapped(channel, line, year, month, day, hour, minute, second);
  pthread_mutex_unlock(&g_writeMutex);
}

void CErrorLog::WriteDaily(const char* channel, const char* line, int year, int month, int day, int hour,
                           int minute, int second) {
  SystemDateTime now;
  GetSystemDateTime(&now);
  // No purge is tried while the clock is within a day of the construction time. The negative side
  // covers a clock that was set back.
  int64_t age = ToSeconds(now) - createdUtc_;
  if (age >= 86400 || age <= -86400) PurgeOldFiles(errorFolder_.c_str(), kPurgeDays);
  char date[16];
  // The remainders bound the digits of each field; day 7 of month 3 gives a name starting with
  // "0703".
  snprintf(date, sizeof date, "%02d%02d%04d", day % 100, month % 100, year % 10000);
  std::string folder = errorFolder_ + "/" + date;
  if (CreateDirectoryPath(folder.c_str()) != 0) {
    ReportFailure(&folderFailing_, "Error log folder could not be made:", folder);
    // Only the daily line is given up; Write still goes on to WriteCapped.
    return;
  }
  folderFailing_ = false;
  char stamp[16];
  snprintf(stamp, sizeof stamp, "%02d:%02d:%02d", hour % 100, minute % 100, second % 100);
  AppendToFile(folder + "/" + channel + "_" + date + ".err", std::string(stamp) + "\t" + line + "\n");
}

void CErrorLog::WriteCapped(const char* channel, const char* line, int year, int month, int day, int hour,
                            int minute, int second) {
  if (CreateDirectoryPath(errorFolder_.c_str()) != 0) {
    ReportFailure(&folderFailing_, "Error log folder could not be made:", errorFolder_);
    return;
  }
  folderFailing_ = false;
  std::string newFile = errorFolder_ + "/" + channel + "_NEW.err";
  std::string oldFile = errorFolder_ + "/" + channel + "_OLD.err";
  struct stat status;
  // Checked before the append, so NEW may exceed the cap by the last line. With a cap of 500 the
  // limit is 512000 bytes, and a file of exactly that size is not yet renamed. A missing NEW fails
  // the stat and skips the rotation.
  if (stat(newFile.c_str(), &status) == 0 && status.st_size > static_cast<off_t>(maxSizeKb_) * 1024) {
    // The rename replaces OLD in one step, so some file always holds the previous lines; when it fails, NEW
    // keeps growing rather than losing a line.
    if (Env::Files().Rename(newFile.c_str(), oldFile.c_str()) != 0) {
      ReportFailure(&rotationFailing_, "Error log file could not take the old name:", newFile);
    } else {
      rotationFailing_ = false;
    }
  }
  char stamp[32];
  snprintf(stamp, sizeof stamp, "%02d/%02d/%04d\t%02d:%02d:%02d", day % 100, month % 100, year % 10000, hour % 100,
           minute % 100, second % 100);
  // Reached after a failed rename too, so the line is still handed to NEW.
  AppendToFile(newFile, std::string(stamp) + "\t" + line + "\n");
}

// Needs no object from the caller, but builds a new one each time and so reads the settings again.
void LogFatalSystemError(const char* message) {
  CErrorLog log;
  log.LogFatal(message);
}

// Building the object is the whole effect: its constructor asks for the size cap and the daily
// switch, and those getters write missing entries back with their defaults.
void InitErrorLogSettings() { CErrorLog log; }
