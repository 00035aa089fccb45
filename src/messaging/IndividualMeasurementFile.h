// Individual measurements appended to a daily file in the measures folder, each naming its camera by the index of
// its line in the day's camera-name file. One process-wide mutex covers the name file and the append, so two writers
// never share an index or interleave a record.
//
// Files, below GetMeasuresDir():
//   <day>/cameraname                       one camera name per line; a camera's index is its 0-based line number
//   <day>/individualmeasurement.local|utc  79-byte records, appended whole
// where <day> is the first 8 characters of the local stamp (local flag set) or of the UTC stamp.
// Record, little-endian:
//   0  17  UTC stamp (its first 17 characters)       17  1  '0'
//   18 17  local stamp (its first 17 characters)     35  1  '1' when the local stamp's 18th character is 'D', else '0'
//   36  1  camera index                              37  2  value E
//   39  1  value A                                   40  1  value B
//   41  2  value C                                   43  4  value D
//   47 32  label, zero-padded (32 characters or more fill the field without terminator)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kIndividualMeasurementRecordSize = 79;

struct IndividualMeasurement {
  std::string utcStamp;    // at least 17 characters, the first 8 digits
  std::string localStamp;  // likewise
  std::string cameraName;  // at most 255 characters, no line end or NUL
  bool local = false;      // the record goes to the local day's ".local" file, else the UTC day's ".utc"
  int valueA = 0;
  int valueB = 0;
  int valueC = 0;
  int32_t valueD = 0;
  int valueE = 0;
  std::string label;
};

// The 79 bytes of a record for the given camera index.
std::string EncodeIndividualMeasurement(const IndividualMeasurement& measurement, int cameraIndex);
// Appends one record: 0 when stored whole, -1 for refused input (stamps, camera name) or any file failure.
int WriteIndividualMeasurement(const IndividualMeasurement& measurement);
