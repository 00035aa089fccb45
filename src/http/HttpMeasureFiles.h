// The measures folder as HTTP serves it: day folders (YYYYMMDD) with aggregated ".csv" files (the name carries
// "period_<seconds>") and individual-measure files of 79-byte records, listed as XML or exported as CSV.
//
// Individual-measure record (written by the measuring side, read here), little-endian:
//   0  17 UTC stamp YYYYMMDDhhmmssmmm      17  1 '0'
//   18 17 local stamp YYYYMMDDhhmmssmmm    35  1 '1' when the local stamp is daylight-saving time
//   36 1  camera index (int8, line of the day's "cameraname" file, from 0)
//   37 2  FailSafe (int16)   39 1 LaneId (int8)   40 1 Class (int8)   41 2 Speed (int16)   43 4 Headway (int32)
//   47 32 text, NUL-padded, not exported
// Pure file work; safe from several connection threads at once.
#pragma once

#include <string>

class IXML_Node;

constexpr int kIndividualRecordSize = 79;

// A per-file routine: a new "MeasureFile" element, or null when the file is not listed.
using MeasureFileRoutine = IXML_Node* (*)(const std::string& dayFolder, const std::string& day,
                                          const std::string& name);

// "MeasureFileList" with one "List" of the routine's elements for every regular file of every day folder;
// never null unless memory runs out.
IXML_Node* ScanMeasureFiles(const char* measuresFolder, MeasureFileRoutine routine);
IXML_Node* MeasureFileToXml(const std::string& dayFolder, const std::string& day, const std::string& name);
IXML_Node* IndividualMeasureFileToXml(const std::string& dayFolder, const std::string& day, const std::string& name);

// Exactly 8 decimal digits.
bool IsMeasureDay(const char* text);
// The period in seconds of an aggregated file name (".csv" with "period_<digits>"), -1 when it is none.
int AggregatedMeasurePeriod(const char* name);
// "individualmeasurement.utc" or "individualmeasurement.local".
bool IsIndividualMeasureName(const char* name);

// Writes the CSV of one individual-measure file (header, one line per whole record); names are read from the
// "cameraname" file of the day folder; false when either file cannot be opened.
bool ExportIndividualMeasureCsv(const std::string& source, int csvFd, const std::string& dayFolder,
                                const std::string& entityId);
