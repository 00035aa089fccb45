#include "analysis/parking/HistoryFolder.h"

#include <sys/stat.h>

#include "foundation/FileOps.h"

bool HistoryFolder::Recreate(const std::string& path) {
  if (path.empty()) return false;
  // A failed removal shows up below: the folder then cannot be made again.
  RemoveDirectoryTree(path.c_str());
  if (mkdir(path.c_str(), 0755) != 0) return false;
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string HistoryFolder::TemporaryName(const std::string& finalPath) { return finalPath + ".tmp"; }

bool HistoryFolder::Commit(const std::string& tempPath, const std::string& finalPath) {
  return CommitTemporaryFile(tempPath.c_str(), finalPath.c_str());
}
