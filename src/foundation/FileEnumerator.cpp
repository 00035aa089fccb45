/*
 * Lists the names in one folder that match a wildcard pattern and are not folders. FindFileFirst
 * splits the search text, opens the folder and keeps the read position in a FileSearch;
 * FindFileNext continues from there, and FindFileClose frees it. FileEnumerator wraps that cycle:
 * it opens on the first Next and closes at the end of the walk, on Init, on Close or on
 * destruction.
 */
#include "foundation/FileEnumerator.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/FileOps.h"
#include "foundation/FileTime.h"

// Owns the open directory stream and copies of both texts, so the caller's search text need not
// outlive FindFileFirst.
struct FileSearch {
  std::string folder;
  std::string pattern;
  DIR* dir = nullptr;
};

namespace {

constexpr size_t kMaxPart = 1023;

void SetName(char* out, size_t outSize, const char* name) {
  if (out != nullptr && outSize > 0) std::snprintf(out, outSize, "%s", name);
}

bool IsFolder(DIR* dir, const struct dirent* entry) {
  if (entry->d_type == DT_DIR) return true;
  // The type from readdir settles most entries without a stat; only links and unknown types need
  // one.
  if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) return false;
  struct stat st;
  // Flag 0 follows links, so a link to a folder counts as a folder. A dangling link fails the stat
  // and can be reported as a name.
  return fstatat(dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

// The next matching name that is not a folder; false at the end.
bool NextMatch(FileSearch* search, char* outName, size_t outSize) {
  while (struct dirent* entry = readdir(search->dir)) {
    // "." and ".." drop out here too, being folders.
    if (IsFolder(search->dir, entry) || !WildcardMatch(search->pattern.c_str(), entry->d_name)) continue;
    SetName(outName, outSize, entry->d_name);
    return true;
  }
  SetName(outName, outSize, "");
  return false;
}

void ReadTimes(const FileSearch* search, const char* name, int64_t* size, FileTime* fileTime) {
  const std::string path = search->folder + "/" + name;
  int64_t bytes = 0;
  FileTime time{0, 0};
  // On failure both outputs keep their old values, and the caller still gets the name as found.
  if (GetFileTimes(path.c_str(), &bytes, &time)) {
    if (size != nullptr) *size = bytes;
    if (fileTime != nullptr) *fileTime = time;
  }
}

}  // namespace

FileSearch* FindFileFirst(const char* searchText, char* outName, size_t outSize) {
  if (searchText == nullptr) return nullptr;
  const char* slash = std::strrchr(searchText, '/');
  const std::string folder = slash ? std::string(searchText, slash) : std::string();
  const std::string pattern = slash ? std::string(slash + 1) : std::string(searchText);
  if (folder.empty() || folder.size() > kMaxPart || pattern.size() > kMaxPart) return nullptr;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return nullptr;
  FileSearch* search = new FileSearch{folder, pattern, dir};
  if (NextMatch(search, outName, outSize)) return search;
  // The caller receives only null and could not close the search, so it is freed here.
  FindFileClose(search);
  return nullptr;
}

FileSearch* FindFileFirstWithTimes(const char* searchText, char* outName, size_t outSize, int64_t* size,
                                   FileTime* fileTime) {
  FileSearch* search = FindFileFirst(searchText, outName, outSize);
  // The path is rebuilt from outName, so the buffer must be non-null and large enough for the
  // whole name; a cut name would look up a different file.
  if (search != nullptr) ReadTimes(search, outName, size, fileTime);
  return search;
}

bool FindFileNext(FileSearch* search, char* outName, size_t outSize) {
  if (search == nullptr || search->dir == nullptr) {
    SetName(outName, outSize, "");
    return false;
  }
  return NextMatch(search, outName, outSize);
}

bool FindFileNextWithTimes(FileSearch* search, char* outName, size_t outSize, int64_t* size, FileTime* fileTime) {
  if (!FindFileNext(search, outName, outSize)) return false;
  ReadTimes(search, outName, size, fileTime);
  return true;
}

bool FindFileClose(FileSearch* search) {
  if (search == nullptr) return true;
  if (search->dir != nullptr) closedir(search->dir);
  delete search;
  return true;
}

FileEnumerator::~FileEnumerator() { Close(); }

void FileEnumerator::Init(const char* folder, const char* pattern) {
  Close();
  const int length =
      std::snprintf(searchText_, sizeof searchText_, "%s/%s", folder ? folder : "", pattern ? pattern : "");
  // A cut text would name another folder or pattern: search nothing instead.
  if (length < 0 || static_cast<size_t>(length) >= sizeof searchText_) searchText_[0] = '\0';
}

bool FileEnumerator::Next(char* outName, size_t outSize) {
  if (search_ == nullptr) {
    // After an Init that was too long, the text is empty and has no folder part, so this yields
    // null and Next returns false.
    search_ = FindFileFirst(searchText_, outName, outSize);
    return search_ != nullptr;
  }
  if (FindFileNext(search_, outName, outSize)) return true;
  Close();
  return false;
}

void FileEnumerator::Close() {
  FindFileClose(search_);
  // Clearing the pointer makes a repeated Close harmless, such as the destructor's after a
  // finished walk.
  search_ = nullptr;
}
