/*
 * Each record becomes one CSV line appended to file 1, and the size reported by that append
 * decides whether the files are shifted. Rotation therefore follows the write that reached the
 * limit, so a file may exceed it by part of its last line. How far to shift is read from the
 * folder each time, with no count kept in memory. The two limits are atomic because they can be
 * changed while another thread is writing.
 */
#include "foundation/LogDestinationCSV2.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "foundation/FileOps.h"
#include "foundation/LogDestinationCSV.h"

// Files "Log_001.csv" .. "Log_NNN.csv" in the folder, each in the line format of LogDestinationCSV.
LogDestinationCSV2::LogDestinationCSV2(const char* folder, int32_t bytesPerFile, int32_t numberOfFiles)
    : bytesPerFile_(bytesPerFile),
      numberOfFiles_(numberOfFiles > 0 ? numberOfFiles : 1),
      folder_(folder != nullptr ? folder : ""),
      headerColumns_(LogDestinationCSV::DefaultHeaderColumns()) {
  if (!folder_.empty()) CreateDirectoryPath(folder_.c_str());
}

std::string LogDestinationCSV2::FileName(int index) const {
  char name[32];
  snprintf(name, sizeof name, "/Log_%03d.csv", index);
  return folder_ + name;
}

int LogDestinationCSV2::Write(const LogRecord& record) {
  return WriteLine(LogDestinationCSV::FormatLine(record)) >= 0 ? 1 : 0;
}

long LogDestinationCSV2::WriteLine(const std::string& line) {
  long size = LogDestinationCSV::AppendLine(FileName(1), headerColumns_, line);
  // A failed append gives a negative size, which stays below a limit of zero or more and so starts
  // no rotation.
  if (size >= bytesPerFile_.load()) RotateFiles();
  return size;
}

void LogDestinationCSV2::RotateFiles() {
  int files = numberOfFiles_.load();
  int highest = GetHighestIndex() + 1;
  // With 10 files allowed and 1 to 3 present, n is 4 and the moves are 3 to 4, 2 to 3, 1 to 2.
  // With all 10 present, n stays 10 and file 9 replaces file 10.
  int n = files < highest ? files : highest;
  // From the highest down, so that each target has already been moved away or is the oldest file.
  for (int k = n; k >= 2; --k) {
    // Going on after a failure would rename the next file over the one that stayed, and emptying the first
    // file would lose its lines: it grows on instead.
    if (!RenameLogFile(FileName(k - 1), FileName(k), &rotationFailing_)) return;
  }
  // Same mode as every other log file, whatever the process umask.
  int fd = open(FileName(1).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
}

int LogDestinationCSV2::IndexOfFileName(const char* name) {
  if (name == nullptr || strlen(name) != 11 || strncmp(name, "Log_", 4) != 0 || strcmp(name + 7, ".csv") != 0) {
    return 0;
  }
  int index = 0;
  for (int i = 4; i < 7; ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    index = index * 10 + (name[i] - '0');
  }
  // After the number of files is lowered, higher-numbered files count as foreign here, so rotation
  // neither moves nor removes them.
  return (index >= 1 && index <= numberOfFiles_.load()) ? index : 0;
}

int LogDestinationCSV2::GetHighestIndex() {
  DIR* dir = opendir(folder_.c_str());
  if (dir == nullptr) return 0;
  int highest = 0;
  while (struct dirent* entry = readdir(dir)) {
    int index = IndexOfFileName(entry->d_name);
    // Also skips foreign names, whose index is 0, without a stat call.
    if (index <= highest) continue;
    struct stat status;
    if (stat((folder_ + "/" + entry->d_name).c_str(), &status) == 0 && S_ISREG(status.st_mode)) highest = index;
  }
  closedir(dir);
  return highest;
}

int LogDestinationCSV2::ListFiles(std::vector<LogFileInfo*>& list) {
  // "Log_001.csv" is the newest.
  return LogDestinationCSV::ListFolder(folder_, [](const char* name) { return strncmp(name, "Log_", 4) == 0; }, 511,
                                       list, true);
}

const char* LogDestinationCSV2::GetDirectory() { return folder_.c_str(); }

void LogDestinationCSV2::SetMaxSize(int32_t bytesPerFile, int32_t numberOfFiles) {
  bytesPerFile_.store(bytesPerFile);
  // A count of zero or less keeps the old one, while the size above is taken regardless.
  if (numberOfFiles > 0) numberOfFiles_.store(numberOfFiles);
}
