#include "analysis/parking/ShapeLibraryFiles.h"

#include <cstdio>

#include "analysis/parking/HistoryFolder.h"

namespace {

bool WriteWhole(const std::string& path, const std::string& bytes, const char* mode) {
  FILE* file = std::fopen(path.c_str(), mode);
  if (file == nullptr) return false;
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (std::fclose(file) != 0) ok = false;
  return ok;
}

}  // namespace

bool ShapeLibraryFiles::Write() const {
  const std::string indexPath = folder + kIndexName;
  const std::string windowsPath = folder + kWindowsName;
  const std::string indexTemp = HistoryFolder::TemporaryName(indexPath);
  const std::string windowsTemp = HistoryFolder::TemporaryName(windowsPath);
  // A library saved back unchanged (after a load, or at a stop with nothing learnt) is already on disk.
  if (HistoryFolder::Holds(windowsPath, windows) && HistoryFolder::Holds(indexPath, index)) return true;
  if (!WriteWhole(indexTemp, index, "wt")) {
    std::remove(indexTemp.c_str());
    return false;
  }
  if (!WriteWhole(windowsTemp, windows, "wb")) {
    std::remove(indexTemp.c_str());
    std::remove(windowsTemp.c_str());
    return false;
  }
  if (!HistoryFolder::Commit(windowsTemp, windowsPath)) {
    std::remove(indexTemp.c_str());
    return false;
  }
  return HistoryFolder::Commit(indexTemp, indexPath);
}
