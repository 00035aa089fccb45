#include "analysis/parking/HistoryFolder.h"

#include <sys/stat.h>

#include <cstdio>
#include <vector>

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

bool HistoryFolder::Holds(const std::string& path, const std::string& bytes) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  // One byte more than expected: a longer file differs.
  std::vector<char> content(bytes.size() + 1);
  const size_t n = std::fread(content.data(), 1, content.size(), file);
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  return ok && n == bytes.size() && bytes.compare(0, n, content.data(), n) == 0;
}

bool HistoryFolder::Commit(const std::string& tempPath, const std::string& finalPath) {
  return CommitTemporaryFile(tempPath.c_str(), finalPath.c_str());
}
