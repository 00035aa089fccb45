#include "foundation/EventLogFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "foundation/CsvField.h"
#include "foundation/Env.h"
#include "foundation/FileOps.h"
#include "foundation/IniFile.h"
#include "foundation/LogFileAppend.h"
#include "foundation/Registry.h"

// Day file format ("YYYY_MM_DD.csv" in the log folder): rows ended by CR LF, values joined by the delimiter;
// the first row names the columns. Values never hold the delimiter, CR or LF (replaced, see CsvField).
// With a delimiter other than ';', schema.ini beside the day files holds, per day file, a section named after
// it with Format=Delimited(<delimiter>), ColNameHeader=True, MaxScanRows=0, CharacterSet=ANSI.
namespace {

const char* const kRegistryRoot = "Software\\VANTREL";
const char* const kRegistrySystem = "SYSTEM";

}  // namespace

bool EventLogRow::Add(const char* name, const std::string& value) {
  if (columns_.size() >= kMaxColumns) return false;
  columns_.emplace_back(name != nullptr ? name : "", value.substr(0, kMaxValueLength));
  return true;
}

EventLogFile::EventLogFile(int retentionDays) : retentionDays_(retentionDays), delimiter_(';') {
  char value[kRegistryValueSize];
  RegistryGetStringDefault(kRegistryRoot, kRegistrySystem, "LogDelimiter", ";", value, sizeof value);
  // A delimiter that is a line break could not separate anything.
  if (value[0] != '\0' && value[0] != '\r' && value[0] != '\n') delimiter_ = value[0];
}

void EventLogFile::WriteSchema(const char* folder, const char* fileName) {
  std::string schema = std::string(folder) + "/schema.ini";
  std::string format = std::string("Delimited(") + delimiter_ + ")";
  WriteProfileString(fileName, "Format", format.c_str(), schema.c_str());
  WriteProfileString(fileName, "ColNameHeader", "True", schema.c_str());
  WriteProfileString(fileName, "MaxScanRows", "0", schema.c_str());
  WriteProfileString(fileName, "CharacterSet", "ANSI", schema.c_str());
}

int EventLogFile::AppendRow(const char* folder, const char* baseName, const char* extension,
                            const EventLogRow& row) {
  if (row.Count() == 0 || folder == nullptr || baseName == nullptr || extension == nullptr) return 0;
  CreateDirectoryPath(folder);
  std::string fileName = std::string(baseName) + "." + extension;
  std::string path = std::string(folder) + "/" + fileName;
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) {
    if (delimiter_ != ';') WriteSchema(folder, fileName.c_str());
    fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      // Another process may have created it in between.
      fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      if (fd < 0) return 0;
    } else {
      std::string header;
      for (size_t i = 0; i < row.Count(); ++i) {
        if (i > 0) header += delimiter_;
        AppendCsvField(header, row.Name(i), delimiter_);
      }
      header += "\r\n";
      WriteAllBytes(fd, header.data(), header.size());
      Purge(folder, extension);
    }
  }
  std::string line;
  for (size_t i = 0; i < row.Count(); ++i) {
    if (i > 0) line += delimiter_;
    AppendCsvField(line, row.Value(i), delimiter_);
  }
  line += "\r\n";
  bool ok = WriteAllBytes(fd, line.data(), line.size());
  close(fd);
  return ok ? 1 : 0;
}

void EventLogFile::Purge(const char* folder, const char* extension) {
  if (folder == nullptr || extension == nullptr) return;
  int days = retentionDays_ > 365 ? 365 : retentionDays_;
  int64_t maxAge = static_cast<int64_t>(days) * 86400;
  int64_t now = Env::Clock().RealtimeNs() / 1000000000LL;
  std::string suffix = std::string(".") + extension;
  DIR* dir = opendir(folder);
  if (dir == nullptr) return;
  while (struct dirent* entry = readdir(dir)) {
    size_t length = strlen(entry->d_name);
    if (length < suffix.size() || strcmp(entry->d_name + length - suffix.size(), suffix.c_str()) != 0) continue;
    std::string path = std::string(folder) + "/" + entry->d_name;
    struct stat status;
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
    if (now - static_cast<int64_t>(status.st_mtime) > maxAge) unlink(path.c_str());
  }
  closedir(dir);
}
