#include "analysis/parking/LaneHistoryHeader.h"

#include <cstdio>
#include <cstring>

#include "analysis/parking/HistoryFolder.h"

// "dai2.dat", text, each line ending in a single line feed:
//   "%s\n" version word "V5.0.0"
//   "nbFormesAlloues = %d\n" cells created
//   "nbFormes = %d\n" cell count
//   "corrSizeLig = %d\n" rows per cell
//   "corrSizeCol = %d\n" cell columns

bool LaneHistoryHeader::Write(const std::string& path) const {
  char text[256];
  const int length = std::snprintf(text, sizeof text,
                                   "%s\nnbFormesAlloues = %d\nnbFormes = %d\ncorrSizeLig = %d\ncorrSizeCol = %d\n",
                                   kVersion, cellsCreated, cellCount, rows, cols);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof text) return false;
  // Unchanged (the usual case at a stop): no write, flush and rename on the caller's thread.
  if (HistoryFolder::Holds(path, std::string(text, static_cast<size_t>(length)))) return true;
  const std::string temp = HistoryFolder::TemporaryName(path);
  FILE* file = std::fopen(temp.c_str(), "wt");
  if (file == nullptr) return false;
  bool ok = std::fwrite(text, 1, static_cast<size_t>(length), file) == static_cast<size_t>(length);
  if (std::fclose(file) != 0) ok = false;
  if (!ok) {
    std::remove(temp.c_str());
    return false;
  }
  return HistoryFolder::Commit(temp, path);
}

bool LaneHistoryHeader::Matches(const std::string& path) const {
  FILE* file = std::fopen(path.c_str(), "rt");
  if (file == nullptr) return false;
  char version[256] = {0};
  // Width-limited: a longer first word is cut and then fails the comparison.
  bool ok = std::fscanf(file, "%255s\n", version) == 1 && std::strcmp(version, kVersion) == 0;
  const char* const formats[4] = {"nbFormesAlloues = %d\n", "nbFormes = %d\n", "corrSizeLig = %d\n",
                                  "corrSizeCol = %d\n"};
  const int expected[4] = {cellsCreated, cellCount, rows, cols};
  for (int i = 0; ok && i < 4; ++i) {
    int value = 0;
    ok = std::fscanf(file, formats[i], &value) == 1 && value == expected[i];
  }
  std::fclose(file);
  return ok;
}
