// LaneHistoryHeader: the lane's history header file "dai2.dat", which names the cell geometry that the
// cell libraries beside it were saved with; a header that does not match means the history is stale.
#pragma once

#include <string>

struct LaneHistoryHeader {
  static constexpr const char* kVersion = "V5.0.0";

  int cellsCreated = 0;  // nbFormesAlloues
  int cellCount = 0;     // nbFormes
  int rows = 8;          // corrSizeLig
  int cols = 0;          // corrSizeCol

  // Writes the header through a temporary file in the same folder (nothing when the file already holds those
  // bytes); false when it could not be replaced.
  bool Write(const std::string& path) const;
  // True when the file can be read and holds this version and these four values.
  bool Matches(const std::string& path) const;
};
