/*
 * Walks a source tree recursively and rebuilds it at the destination, choosing by file type what
 * to do with each entry. A failure is carried up as false and does not stop the siblings.
 */
#include "core/FileTreeCopy.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "foundation/FileOps.h"

namespace {

bool Copy(const std::string& source, const std::string& destination, int depth) {
  struct stat info;
  if (lstat(source.c_str(), &info) != 0) return false;
  if (S_ISLNK(info.st_mode)) {
    // The spare zero byte terminates the text, which readlink does not do. A link whose size is
    // reported as 0 gets room for 255 characters.
    std::vector<char> target(static_cast<size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
    ssize_t n = readlink(source.c_str(), target.data(), target.size() - 1);
    return n >= 0 && symlink(target.data(), destination.c_str()) == 0;
  }
  if (S_ISREG(info.st_mode)) return CopyFileContents(destination.c_str(), source.c_str());
  if (!S_ISDIR(info.st_mode)) return true;
  if (depth > 64 || mkdir(destination.c_str(), 0755) != 0) return false;
  DIR* folder = opendir(source.c_str());
  if (!folder) return false;
  bool all = true;
  while (dirent* entry = readdir(folder)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    // Copy stands before && so that later entries are still copied after one has failed.
    all = Copy(source + "/" + entry->d_name, destination + "/" + entry->d_name, depth + 1) && all;
  }
  closedir(folder);
  return all;
}

}  // namespace

bool CopyFileTree(const std::string& source, const std::string& destination) { return Copy(source, destination, 0); }
