#include "foundation/LogDestinationCSV.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "foundation/CsvField.h"
#include "foundation/Env.h"
#include "foundation/FileCalls.h"
#include "foundation/FileOps.h"
#include "foundation/LogEvent.h"
#include "foundation/LogFileAppend.h"
#include "foundation/LogRecord.h"

// Log file format: text, one record per line ended by LF, 15 fields separated by ';'.
// The first line of every file is the header below. Field texts never hold ';', CR or LF (they are replaced
// by ',' and blanks), so a line is always one whole record. Lines are at most 2047 bytes, LF included.
// Files are "YYYY_MM_DD_II.csv": the UTC date of their lines and a rotation index from 01.
namespace {

const char* const kHeaderColumns[] = {"DateTimeUtc", "DateTimeLocal", "UpTime", "SourceFile", "Level",
                                      "Product",     "Actor",         "Equipment", "Computer", "CameraId",
                                      "LaneId",      "Module",        "Type",   "Code",     "FreeText",
                                      nullptr};

void AppendField(std::string& line, const std::string& text) {
  AppendCsvField(line, text, ';');
  line += ';';
}

void AppendNumber(std::string& line, int32_t value) {
  line += std::to_string(value);
  line += ';';
}

struct tm UtcToday() {
  time_t now = static_cast<time_t>(Env::Clock().RealtimeNs() / 1000000000LL);
  struct tm fields = {};
  gmtime_r(&now, &fields);
  return fields;
}

bool FileSize(const std::string& path, long* size) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return false;
  *size = static_cast<long>(status.st_size);
  return true;
}

// Reads one line into out (at most size - 1 characters kept), skipping the rest of a longer line.
bool ReadLine(FILE* file, char* out, size_t size) {
  if (fgets(out, static_cast<int>(size), file) == nullptr) return false;
  size_t length = strlen(out);
  if (length > 0 && out[length - 1] == '\n') return true;
  int c;
  while ((c = fgetc(file)) != EOF && c != '\n') {
  }
  return true;
}

// "2026/12/09 11:36:40.123" as "2026-12-09T11:36:40.123Z".
std::string IsoStamp(std::string stamp) {
  stamp += 'Z';
  for (char& c : stamp) {
    if (c == '/') c = '-';
    if (c == ' ') c = 'T';
  }
  return stamp;
}

// The first field of the file's last complete line (a line still being appended does not count), read from its
// last kMaxLineLength * 2 bytes only; empty when there is none.
std::string LastLineStamp(FILE* file, long size) {
  const long span = static_cast<long>(2 * LogDestinationCSV::kMaxLineLength);
  const long from = size > span ? size - span : 0;
  if (fseek(file, from, SEEK_SET) != 0) return std::string();
  std::string tail(static_cast<size_t>(size - from), '\0');
  tail.resize(fread(&tail[0], 1, tail.size(), file));
  const size_t end = tail.rfind('\n');
  if (end == std::string::npos || end == 0) return std::string();
  const size_t begin = tail.rfind('\n', end - 1);
  // Without a line feed before it, the line may have begun before the span (or be the header): not a record.
  if (begin == std::string::npos) return std::string();
  const std::string line = tail.substr(begin + 1, end - begin - 1);
  const size_t field = line.find(';');
  if (field == std::string::npos || field == 0) return std::string();
  return line.substr(0, field);
}

}  // namespace

char* FormatLogFileName(const char* folder, int year, int month, int day, int index, char* buffer, size_t size) {
  snprintf(buffer, size, "%s/%04d_%02d_%02d_%02d.csv", folder != nullptr ? folder : "", year, month, day, index);
  return buffer;
}

bool IsLogFileName(const char* name) {
  if (name == nullptr) return false;
  size_t length = strlen(name);
  return length == 17 && strcmp(name + 13, ".csv") == 0;
}

LogDestinationCSV::LogDestinationCSV(const char* folder, int32_t bytesPerFile, int32_t numberOfFiles)
    : bytesPerFile_(bytesPerFile),
      numberOfFiles_(numberOfFiles > 0 ? numberOfFiles : 1),
      folder_(folder != nullptr ? folder : ""),
      headerColumns_(kHeaderColumns) {
  if (!folder_.empty()) CreateDirectoryPath(folder_.c_str());
}

std::string LogDestinationCSV::FormatLine(const LogRecord& record) {
  std::string line;
  line.reserve(256);
  AppendField(line, record.utcTime);
  AppendField(line, record.localTime);
  AppendNumber(line, record.uptime);
  AppendField(line, record.sourceFile);
  AppendNumber(line, record.level);
  AppendField(line, record.product);
  AppendField(line, record.actor);
  AppendField(line, record.equipment);
  AppendField(line, record.computer);
  AppendNumber(line, record.cameraId);
  AppendNumber(line, record.laneId);
  AppendField(line, record.module);
  AppendField(line, record.GetTypeName());
  AppendField(line, record.GetEventName());
  AppendField(line, record.freeText);
  line.back() = '\n';  // the last field ends the line, not a separator
  if (line.size() > kMaxLineLength) {
    line.resize(kMaxLineLength - 1);
    line += '\n';
  }
  return line;
}

int LogDestinationCSV::Write(const LogRecord& record) { return WriteLine(FormatLine(record)) >= 0 ? 1 : 0; }

const char* LogDestinationCSV::GetDirectory() { return folder_.c_str(); }

void LogDestinationCSV::SetMaxSize(int32_t bytesPerFile, int32_t numberOfFiles) {
  bytesPerFile_.store(bytesPerFile);
  if (numberOfFiles > 0) numberOfFiles_.store(numberOfFiles);
}

void LogDestinationCSV::SetHeaderColumns(const char* const* columns) {
  headerColumns_ = columns != nullptr ? columns : kHeaderColumns;
}

std::string LogDestinationCSV::FileName(int year, int month, int day, int index) const {
  char buffer[4096];
  return FormatLogFileName(folder_.c_str(), year, month, day, index, buffer, sizeof buffer);
}

std::string LogDestinationCSV::GetCurrentFileName() {
  struct tm today = UtcToday();
  int year = today.tm_year + 1900;
  int month = today.tm_mon + 1;
  int day = today.tm_mday;
  int files = numberOfFiles_.load();
  long limit = bytesPerFile_.load();
  for (int i = 1; i <= files; ++i) {
    std::string name = FileName(year, month, day, i);
    long size = 0;
    if (FileSize(name, &size)) continue;
    long previous = 0;
    if (i == 1 || (FileSize(FileName(year, month, day, i - 1), &previous) && previous >= limit)) {
      PurgeOldFiles();
      return name;
    }
    return FileName(year, month, day, i - 1);
  }
  std::string last = FileName(year, month, day, files);
  long size = 0;
  if (FileSize(last, &size) && size >= limit) RotateFiles(year, month, day);
  return last;
}

bool RenameLogFile(const std::string& from, const std::string& to, std::atomic<bool>* failing) {
  if (Env::Files().Rename(from.c_str(), to.c_str()) == 0) {
    failing->store(false);
    return true;
  }
  const int error = errno;
  // Once per failure: the report is itself a record, written through the same rotation.
  if (!failing->exchange(true)) {
    LogEvent(__FILE__, 1, "system", -1, "System", LogTypeError, 0, "Log file %s could not be renamed to %s: %s",
             from.c_str(), to.c_str(), std::strerror(error));
  }
  return false;
}

void LogDestinationCSV::RotateFiles(int year, int month, int day) {
  int files = numberOfFiles_.load();
  for (int i = 2; i <= files; ++i) {
    std::string from = FileName(year, month, day, i);
    if (access(from.c_str(), F_OK) != 0) break;
    // Going on after a failure would rename the next file over the one that stayed.
    if (!RenameLogFile(from, FileName(year, month, day, i - 1), &rotationFailing_)) break;
  }
}

void LogDestinationCSV::PurgeOldFiles() {
  std::vector<LogFileInfo*> list;
  if (ListFiles(list) == 0) return;
  int64_t now = Env::Clock().RealtimeNs() / 1000000000LL;
  size_t files = static_cast<size_t>(numberOfFiles_.load());
  while (list.size() >= files) {
    size_t oldest = list.size();
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i]->changeTime >= now) continue;
      if (oldest == list.size() || list[i]->changeTime < list[oldest]->changeTime) oldest = i;
    }
    if (oldest == list.size()) break;
    std::string path = folder_ + "/" + list[oldest]->name;
    unlink(path.c_str());
    delete list[oldest];
    list.erase(list.begin() + static_cast<long>(oldest));
  }
  for (LogFileInfo* info : list) delete info;
}

long LogDestinationCSV::WriteLine(const std::string& line) {
  return AppendLine(GetCurrentFileName(), headerColumns_, line);
}

const char* const* LogDestinationCSV::DefaultHeaderColumns() { return kHeaderColumns; }

long LogDestinationCSV::AppendLine(const std::string& path, const char* const* headerColumns,
                                   const std::string& line) {
  const int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
  int fd = open(path.c_str(), flags, 0644);
  // A factory reset deletes the folder under the running program: the records after it (the reset's own, the reason
  // the program ends) begin a new one.
  const size_t slash = path.rfind('/');
  if (fd < 0 && errno == ENOENT && slash != std::string::npos && slash > 0 &&
      CreateDirectoryPath(path.substr(0, slash).c_str()) == 0) {
    fd = open(path.c_str(), flags, 0644);
  }
  if (fd < 0) return -1;
  // Excludes other processes appending to the same file while the header and the line go out.
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  while (fcntl(fd, F_SETLKW, &lock) != 0 && errno == EINTR) {
  }
  bool ok = true;
  struct stat status;
  if (fstat(fd, &status) == 0 && status.st_size == 0) {
    std::string header;
    for (const char* const* column = headerColumns; *column != nullptr; ++column) {
      if (!header.empty()) header += ';';
      header += *column;
    }
    header += '\n';
    ok = WriteAllBytes(fd, header.data(), header.size());
  }
  if (ok) ok = WriteAllBytes(fd, line.data(), line.size());
  long size = -1;
  if (ok && fstat(fd, &status) == 0) size = static_cast<long>(status.st_size);
  lock.l_type = F_UNLCK;
  fcntl(fd, F_SETLK, &lock);
  close(fd);
  return size;
}

int LogDestinationCSV::ListFiles(std::vector<LogFileInfo*>& list) {
  return ListFolder(folder_, &IsLogFileName, 1023, list, false);
}

int LogDestinationCSV::ListFolder(const std::string& folder, bool (*accept)(const char* name), size_t maxLine,
                                  std::vector<LogFileInfo*>& list, bool newestNameFirst) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return 0;
  std::vector<std::string> names;
  while (struct dirent* entry = readdir(dir)) {
    if (!accept(entry->d_name)) continue;
    struct stat status;
    std::string path = folder + "/" + entry->d_name;
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
    names.push_back(entry->d_name);
  }
  closedir(dir);
  // Oldest first: the names tell the order the files were begun in, whatever the clock did meanwhile.
  std::sort(names.begin(), names.end());
  if (newestNameFirst) std::reverse(names.begin(), names.end());
  for (const std::string& name : names) {
    LogFileInfo* info = ReadLogFileInfo(folder, name.c_str(), maxLine);
    if (info != nullptr) list.push_back(info);
  }
  return 1;
}

LogFileInfo* LogDestinationCSV::ReadFileInfo(const char* name) { return ReadLogFileInfo(folder_, name, 1023); }

LogFileInfo* LogDestinationCSV::ReadLogFileInfo(const std::string& folder, const char* name, size_t maxLine) {
  if (name == nullptr) return nullptr;
  std::string path = folder + "/" + name;
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return nullptr;
  FILE* file = fopen(path.c_str(), "r");
  if (file == nullptr) return nullptr;
  std::vector<char> header(maxLine + 1);
  std::vector<char> first(maxLine + 1);
  bool ok = ReadLine(file, header.data(), header.size()) && ReadLine(file, first.data(), first.size());
  // The stop is the stamp of the last record, on the same clock as the start: the file's modification time is the
  // host's, which the device's clock may run ahead of (the demo's frame clock) or be set away from.
  const std::string last = ok ? LastLineStamp(file, static_cast<long>(status.st_size)) : std::string();
  fclose(file);
  if (!ok) return nullptr;
  std::string start = IsoStamp(std::string(first.data(), strcspn(first.data(), ";\n")));
  time_t changed = status.st_mtime;
  std::string end = IsoStamp(last);
  if (last.empty()) {
    struct tm fields = {};
    gmtime_r(&changed, &fields);
    char text[64];
    snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.000Z", fields.tm_year + 1900, fields.tm_mon + 1,
             fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
    end = text;
  }
  LogFileInfo* info = new LogFileInfo;
  info->name = name;
  info->start = start;
  info->end = end;
  info->size = static_cast<float>(static_cast<double>(status.st_size) / 1048576.0);
  // The age the purge compares stays the host's modification time.
  info->changeTime = static_cast<int32_t>(changed);
  return info;
}
