/*
 * Checks a measurement, turns it into a 79-byte record and appends it to the file of its day. The
 * write first makes the day's folder, then finds or adds the camera's line in the name file,
 * because the record holds that line's index instead of the name. A refused input or failed file
 * step gives -1; a name line added before a later failure stays and is found again by the next
 * write.
 */
#include "messaging/IndividualMeasurementFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>

#include "foundation/LogEvent.h"
#include "foundation/PackagePaths.h"

namespace {

constexpr size_t kStampLength = 17;
constexpr size_t kMaxCameraName = 255;

std::mutex& FileLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}

// Only the first 8 characters must be digits: they name the day folder, so no slash or dot can get
// into the path. The rest is copied into the record as it is.
bool UsableStamp(const std::string& stamp) {
  if (stamp.size() < kStampLength) return false;
  for (size_t i = 0; i < 8; ++i) {
    if (stamp[i] < '0' || stamp[i] > '9') return false;
  }
  return true;
}

// A line break would split the name over two lines and shift the index of cameras added later.
bool UsableCameraName(const std::string& name) {
  return name.size() <= kMaxCameraName && name.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// Stores the low byte first: 300 in 2 bytes becomes 0x2C 0x01. Bits above the given width are
// dropped.
void Put(std::string* record, size_t offset, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) (*record)[offset + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
}

// The index of the camera's last line in the name file, appending the name when it is not there; -1 on failure.
int CameraIndex(const std::string& path, const std::string& name) {
  int index = -1;
  int lines = 0;
  {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      // No break here: the last of several equal lines wins, and lines reaches the full count,
      // which is the index of a name appended below.
      if (line == name) index = lines;
      ++lines;
    }
  }
  if (index >= 0) return index;
  std::ofstream out(path, std::ios::app);
  out << name << '\n';
  out.flush();
  return out ? lines : -1;
}

}  // namespace

std::string EncodeIndividualMeasurement(const IndividualMeasurement& measurement, int cameraIndex) {
  std::string record(kIndividualMeasurementRecordSize, '\0');
  // Needs stamps of at least 17 characters, as the caller checks: a shorter one would shrink the
  // string and shift the fields behind it.
  record.replace(0, kStampLength, measurement.utcStamp.substr(0, kStampLength));
  record[17] = '0';
  record.replace(18, kStampLength, measurement.localStamp.substr(0, kStampLength));
  record[35] = measurement.localStamp.size() > 17 && measurement.localStamp[17] == 'D' ? '1' : '0';
  Put(&record, 36, static_cast<uint32_t>(cameraIndex), 1);
  Put(&record, 37, static_cast<uint32_t>(measurement.valueE), 2);
  Put(&record, 39, static_cast<uint32_t>(measurement.valueA), 1);
  Put(&record, 40, static_cast<uint32_t>(measurement.valueB), 1);
  Put(&record, 41, static_cast<uint32_t>(measurement.valueC), 2);
  Put(&record, 43, static_cast<uint32_t>(measurement.valueD), 4);
  // A short label shrinks the string: "abc" leaves 47 + 3 = 50 bytes, which the resize below fills
  // up to 79 with zeros.
  record.replace(47, 32, measurement.label.substr(0, 32));
  record.resize(kIndividualMeasurementRecordSize, '\0');
  return record;
}

int WriteIndividualMeasurement(const IndividualMeasurement& measurement) {
  if (!UsableStamp(measurement.utcStamp) || !UsableStamp(measurement.localStamp) ||
      !UsableCameraName(measurement.cameraName)) {
    LogEvent(__FILE__, 1, "system", -1, "Measure", LogTypeError, 0, "Individual measurement refused: stamps or camera");
    return -1;
  }
  const char* measures = GetMeasuresDir();
  if (measures == nullptr || !MakeDirs(measures)) return -1;
  const std::string& dayStamp = measurement.local ? measurement.localStamp : measurement.utcStamp;
  const std::string day = std::string(measures) + "/" + dayStamp.substr(0, 8);
  // The result is not looked at, since the folder may exist already; a real failure shows when the
  // name file cannot be opened.
  mkdir(day.c_str(), 0777);
  std::lock_guard<std::mutex> guard(FileLock());
  const int index = CameraIndex(day + "/cameraname", measurement.cameraName);
  if (index < 0) return -1;
  const std::string record = EncodeIndividualMeasurement(measurement, index);
  const std::string path = day + "/individualmeasurement." + (measurement.local ? "local" : "utc");
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  struct stat before;
  const bool sized = fstat(fd, &before) == 0;
  const ssize_t written = write(fd, record.data(), record.size());
  bool ok = written == static_cast<ssize_t>(record.size());
  // A short write is cut back, so the file never holds part of a record.
  if (!ok && written > 0 && sized && ftruncate(fd, before.st_size) != 0) {
    LogEvent(__FILE__, 1, "system", -1, "Measure", LogTypeError, 0, "Cannot cut back %s", path.c_str());
  }
  if (close(fd) != 0) ok = false;
  return ok ? 0 : -1;
}
