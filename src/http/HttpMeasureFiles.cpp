/*
 * Lists measure files as XML and exports individual measures as CSV. ScanMeasureFiles walks the
 * day folders and hands each regular file to a routine, which either builds an element or returns
 * null to leave the file out. The aggregated routine takes its data from the file name and the
 * file's status, while the individual one reads stamps from the first and last record. The export
 * reads records one by one and looks up camera names in a table loaded beforehand.
 */
#include "http/HttpMeasureFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "foundation/CXml.h"
#include "foundation/CheckedPath.h"
#include "foundation/IXML_Node.h"
#include "http/HttpXml.h"

namespace {

void TextChild(IXML_Node* parent, const char* name, const char* text) {
  parent->AddChild(CreateXMLNode(name, text));
}

// Entries whose type the listing does not report are examined with lstat.
bool EntryIs(const std::string& folder, const struct dirent* entry, unsigned char type, mode_t mode) {
  // A symbolic link matches neither a folder nor a regular file, because lstat does not follow it
  // either, so links are left out of the listing.
  if (entry->d_type != DT_UNKNOWN) return entry->d_type == type;
  struct stat info;
  return lstat((folder + "/" + entry->d_name).c_str(), &info) == 0 && (info.st_mode & S_IFMT) == mode;
}

// The unit is 1048576 bytes, so 1572864 bytes become "1.500".
void AddSize(IXML_Node* file, int64_t bytes) {
  char text[32];
  snprintf(text, sizeof(text), "%.3f", static_cast<double>(bytes) / 1048576.0);
  TextChild(file, "SizeMB", text);
}

// Needs 17 readable characters and no terminator: 20240305143015250 becomes
// 2024-03-05T14:30:15.250Z. The digits are copied without a check.
std::string StampText(const char* s) {
  char text[32];
  snprintf(text, sizeof(text), "%c%c%c%c-%c%c-%c%cT%c%c:%c%c:%c%c.%c%c%cZ", s[0], s[1], s[2], s[3], s[4], s[5], s[6],
           s[7], s[8], s[9], s[10], s[11], s[12], s[13], s[14], s[15], s[16]);
  return text;
}

IXML_Node* NewMeasureFile(const std::string& name, int periodMs) {
  IXML_Node* file = CreateXMLNode("MeasureFile", nullptr);
  if (file == nullptr) return nullptr;
  TextChild(file, "FileName", name.c_str());
  TextChild(file, "PeriodMSec", std::to_string(periodMs).c_str());
  return file;
}

// Bytes are joined low first, whatever the byte order of the machine; FF FF gives -1.
int16_t Int16At(const unsigned char* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }
int32_t Int32At(const unsigned char* p) {
  // Each byte is widened to unsigned before its shift, since shifting a high byte into the sign
  // bit of an int must be avoided.
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                              (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

}  // namespace

bool IsMeasureDay(const char* text) {
  if (text == nullptr || strlen(text) != 8) return false;
  for (int i = 0; i < 8; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

int AggregatedMeasurePeriod(const char* name) {
  size_t length = strlen(name);
  if (length < 4 || strcmp(name + length - 4, ".csv") != 0) return -1;
  // An occurrence without a digit behind it is passed over: "period_x_period_300.csv" gives 300.
  // The first one with digits decides.
  for (const char* at = strstr(name, "period_"); at != nullptr; at = strstr(at + 1, "period_")) {
    const char* digit = at + strlen("period_");
    if (*digit < '0' || *digit > '9') continue;
    long long seconds = 0;
    for (; *digit >= '0' && *digit <= '9'; ++digit) {
      seconds = seconds * 10 + (*digit - '0');
      if (seconds > 2147483647LL / 1000) return -1;  // its milliseconds would not fit
    }
    return static_cast<int>(seconds);
  }
  return -1;
}

bool IsIndividualMeasureName(const char* name) {
  return strcmp(name, "individualmeasurement.local") == 0 || strcmp(name, "individualmeasurement.utc") == 0;
}

IXML_Node* ScanMeasureFiles(const char* measuresFolder, MeasureFileRoutine routine) {
  IXML_Node* list = nullptr;
  IXML_Node* root = NewListElement("MeasureFileList", &list);
  if (root == nullptr) return nullptr;
  DIR* folder = measuresFolder ? opendir(measuresFolder) : nullptr;
  // A folder that is missing or cannot be opened gives an empty list, not null.
  if (folder == nullptr) return root;
  while (struct dirent* day = readdir(folder)) {
    // The name test also rejects "." and "..", and guarantees the eight digits that the routines
    // index in the day.
    if (!IsMeasureDay(day->d_name) || !EntryIs(measuresFolder, day, DT_DIR, S_IFDIR)) continue;
    std::string dayFolder = std::string(measuresFolder) + "/" + day->d_name;
    DIR* files = opendir(dayFolder.c_str());
    if (files == nullptr) continue;
    while (struct dirent* file = readdir(files)) {
      if (!EntryIs(dayFolder, file, DT_REG, S_IFREG)) continue;
      IXML_Node* element = routine(dayFolder, day->d_name, file->d_name);
      if (element != nullptr) list->AddChild(element);
    }
    closedir(files);
  }
  closedir(folder);
  return root;
}

IXML_Node* MeasureFileToXml(const std::string& dayFolder, const std::string& day, const std::string& name) {
  int period = AggregatedMeasurePeriod(name.c_str());
  struct stat info;
  if (period < 0 || stat((dayFolder + "/" + name).c_str(), &info) != 0) return nullptr;
  // The product fits an int, because AggregatedMeasurePeriod refuses more than 2147483 seconds.
  IXML_Node* file = NewMeasureFile(name, period * 1000);
  if (file == nullptr) return nullptr;
  char start[40];
  // The start is midnight of the day folder and the stop is the file's last modification, so
  // neither comes from the contents.
  snprintf(start, sizeof(start), "%c%c%c%c-%c%c-%c%cT00:00:00.000Z", day[0], day[1], day[2], day[3], day[4], day[5],
           day[6], day[7]);
  TextChild(file, "StartDateTimeUtc", start);
  struct tm utc;
  time_t modified = info.st_mtime;
  gmtime_r(&modified, &utc);
  char stop[96];
  snprintf(stop, sizeof(stop), "%04d-%02d-%02dT%02d:%02d:%02d.000Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
           utc.tm_hour, utc.tm_min, utc.tm_sec);
  TextChild(file, "StopDateTimeUtc", stop);
  AddSize(file, info.st_size);
  return file;
}

IXML_Node* IndividualMeasureFileToXml(const std::string& dayFolder, const std::string&, const std::string& name) {
  struct stat info;
  std::string path = dayFolder + "/" + name;
  // The name is tested first, so other files cost no stat call. A size that is no multiple of the
  // record size, such as 100 bytes, means a partial record, and the file is not listed.
  if (!IsIndividualMeasureName(name.c_str()) || stat(path.c_str(), &info) != 0 ||
      info.st_size % kIndividualRecordSize != 0) {
    return nullptr;
  }
  IXML_Node* file = NewMeasureFile(name, 0);
  if (file == nullptr) return nullptr;
  std::ifstream in(path, std::ios::binary);
  char stamp[18];
  // An empty file passes the size test, since 0 is a multiple of 79, and is listed without start
  // and stop.
  if (info.st_size > 0 && in.read(stamp, 18)) TextChild(file, "StartDateTimeUtc", StampText(stamp).c_str());
  // A failed first read leaves the stream in error, and the seek below would then fail too.
  in.clear();
  // The last record begins one record size before the end: at offset 79 in a file of 158 bytes.
  if (info.st_size > 0 && in.seekg(info.st_size - kIndividualRecordSize) && in.read(stamp, 18)) {
    TextChild(file, "StopDateTimeUtc", StampText(stamp).c_str());
  }
  AddSize(file, info.st_size);
  return file;
}

bool ExportIndividualMeasureCsv(const std::string& source, int csvFd, const std::string& dayFolder,
                                const std::string& entityId) {
  // The client names the file: a regular file of the day folder only, opened without waiting (CheckedPath).
  const int fd = CheckedPath::OpenRegularPath(source, 0x7fffffff, nullptr);
  FILE* in = fd >= 0 ? fdopen(fd, "rb") : nullptr;
  // A failed fdopen does not take over the descriptor, so it is closed here.
  if (in == nullptr && fd >= 0) close(fd);
  // The stream gets a duplicate, so fclose leaves the caller's descriptor open. Both share one
  // file offset, which ends up behind the written text.
  FILE* csv = csvFd >= 0 ? fdopen(dup(csvFd), "w") : nullptr;
  if (in == nullptr || csv == nullptr) {
    if (csv != nullptr) fclose(csv);
    if (in != nullptr) fclose(in);
    return false;
  }
  std::vector<std::string> names;
  // Without this file the table stays empty and the records are exported with an empty camera
  // name.
  if (FILE* list = fopen((dayFolder + "/cameraname").c_str(), "r")) {
    char line[128];
    while (fgets(line, sizeof(line), list) != nullptr) {
      line[strcspn(line, "\n")] = '\0';
      names.push_back(line);
    }
    fclose(list);
  }
  fputs("EntityId;CameraName;Date;Time;LocalDate;LocalTime;FailSafe;LaneId;Class;Speed;Headway;\n", csv);
  unsigned char r[kIndividualRecordSize];
  // A partial record at the end of the file makes fread return 0 and is not exported.
  while (fread(r, kIndividualRecordSize, 1, in) == 1) {
    // The index is signed: a byte of 255 becomes -1 and, like an index beyond the table, gives an
    // empty name.
    int camera = static_cast<int8_t>(r[36]);
    const char* name = camera >= 0 && camera < static_cast<int>(names.size()) ? names[camera].c_str() : "";
    const char* u = reinterpret_cast<const char*>(r);
    const char* l = u + 18;
    fprintf(csv,
            "%s;%s;%c%c%c%c/%c%c/%c%c;%c%c:%c%c:%c%c.%c%c%c;%c%c%c%c/%c%c/%c%c;%c%c:%c%c:%c%c.%c%c%c%s;%d;%d;%d;%d;%d;\n",
            entityId.c_str(), name, u[0], u[1], u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12],
            u[13], u[14], u[15], u[16], l[0], l[1], l[2], l[3], l[4], l[5], l[6], l[7], l[8], l[9], l[10], l[11], l[12],
            l[13], l[14], l[15], l[16], r[35] == '1' ? "D" : "", Int16At(r + 37), static_cast<int8_t>(r[39]),
            static_cast<int8_t>(r[40]), Int16At(r + 41), Int32At(r + 43));
  }
  fclose(in);
  // A final flush that fails, for instance on a full disk, makes the result false.
  bool written = fflush(csv) == 0;
  fclose(csv);
  return written;
}
