/*
 * Saves a library's index and windows through temporaries that are renamed into place, skipping
 * the work when the disk already holds the same bytes. Write completes the index with its hash
 * line when that is still due, then Commit does the file work.
 */
#include "analysis/parking/ShapeLibraryFiles.h"

#include <cstdio>

#include "analysis/parking/HistoryFolder.h"

namespace {

bool WriteWhole(const std::string& path, const std::string& bytes, const char* mode) {
  FILE* file = std::fopen(path.c_str(), mode);
  if (file == nullptr) return false;
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Buffered bytes may reach the disk only at the close, so a failure there counts as a failed
  // write.
  if (std::fclose(file) != 0) ok = false;
  return ok;
}

}  // namespace

uint32_t ShapeLibraryFiles::HashBytes(uint32_t hash, const unsigned char* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) hash = (hash ^ bytes[i]) * 16777619u;
  return hash;
}

bool ShapeLibraryFiles::Write() const {
  if (!hashLinePending) return Commit(index);
  char line[32];
  const uint32_t hash =
      HashBytes(kHashStart, reinterpret_cast<const unsigned char*>(windows.data()), windows.size());
  std::snprintf(line, sizeof line, "crcBiblio = %08x\n", static_cast<unsigned>(hash));
  // The line goes onto a copy: index itself stays without it, so a second Write composes the same
  // bytes.
  return Commit(index + line);
}

bool ShapeLibraryFiles::Commit(const std::string& indexBytes) const {
  const std::string indexPath = folder + kIndexName;
  const std::string windowsPath = folder + kWindowsName;
  const std::string indexTemp = HistoryFolder::TemporaryName(indexPath);
  const std::string windowsTemp = HistoryFolder::TemporaryName(windowsPath);
  // A library saved back unchanged (after a load, or at a stop with nothing learnt) is already on disk.
  if (HistoryFolder::Holds(windowsPath, windows) && HistoryFolder::Holds(indexPath, indexBytes)) return true;
  if (!WriteWhole(indexTemp, indexBytes, "wt")) {
    std::remove(indexTemp.c_str());
    return false;
  }
  // Both temporaries are complete before the first rename, so a failed write leaves the old pair
  // untouched.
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
