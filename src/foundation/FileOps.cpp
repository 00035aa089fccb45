#include "foundation/FileOps.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>

#include "foundation/Env.h"
#include "foundation/FileCalls.h"
#include "foundation/SystemDateTime.h"
#include "foundation/TimeZone.h"

int CreateDirectoryPath(const char* path) {
  if (path == nullptr || *path == '\0') {
    errno = EINVAL;
    return -1;
  }
  FileCalls& files = Env::Files();
  std::string partial(path);
  for (size_t i = 1; i < partial.size(); ++i) {
    if (partial[i] != '/' || partial[i - 1] == '/') continue;
    partial[i] = '\0';
    // An existing step is fine; a step that is a file makes the next mkdir fail with ENOTDIR.
    if (files.Mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) return -1;
    partial[i] = '/';
  }
  if (files.Mkdir(path, 0777) == 0) return 0;
  const int error = errno;
  struct stat st;
  if (error == EEXIST && stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  errno = error == EEXIST ? ENOTDIR : error;
  return -1;
}

bool RenameFile(const char* oldPath, const char* newPath) {
  if (oldPath == nullptr || newPath == nullptr) return false;
  return std::rename(oldPath, newPath) == 0;
}

bool CopyFileContents(const char* destination, const char* source) {
  if (destination == nullptr || source == nullptr) return false;
  // Opening the destination for writing would empty a source that is the same file.
  struct stat from, to;
  if (stat(source, &from) == 0 && stat(destination, &to) == 0 && from.st_dev == to.st_dev && from.st_ino == to.st_ino) {
    return false;
  }
  FILE* in = std::fopen(source, "rb");
  if (in == nullptr) return false;
  FILE* out = std::fopen(destination, "wb");
  if (out == nullptr) {
    std::fclose(in);
    return false;
  }
  bool ok = true;
  char block[8192];
  for (;;) {
    const size_t got = std::fread(block, 1, sizeof block, in);
    if (got > 0 && std::fwrite(block, 1, got, out) != got) {
      ok = false;
      break;
    }
    if (got < sizeof block) {
      if (std::ferror(in)) ok = false;
      break;
    }
  }
  std::fclose(in);
  if (std::fclose(out) != 0) ok = false;
  return ok;
}

int DeleteFile(const char* path) {
  if (path == nullptr) return -1;
  return std::remove(path) == 0 ? 0 : -1;
}

namespace {

bool WriteAll(FileCalls& files, int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = files.Write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

const int kTemporaryFlags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;

// A fixed temporary name may hold a stale file (truncated) or a planted link (dropped, not written through).
int OpenNamedTemporary(FileCalls& files, const std::string& temp) {
  int fd = files.Open(temp.c_str(), kTemporaryFlags | O_TRUNC, 0644);
  if (fd < 0 && errno == ELOOP && files.Unlink(temp.c_str()) == 0) {
    fd = files.Open(temp.c_str(), kTemporaryFlags | O_EXCL, 0644);
  }
  return fd;
}

// A fresh name beside path (path + "." + six letters or digits), created exclusively as mkostemp does.
int OpenUniqueTemporary(FileCalls& files, const char* path, std::string* temp) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // Eight bytes a thread: every thread's static TLS is set up in its stack pages at its start, and a
  // Mersenne twister there would make each of a burst's hundred threads touch another 5 KB. O_EXCL keeps
  // the names unique; the generator only has to make clashes rare.
  thread_local std::minstd_rand random{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    *temp = std::string(path) + ".";
    for (int i = 0; i < 6; ++i) temp->push_back(kLetters[pick(random)]);
    const int fd = files.Open(temp->c_str(), kTemporaryFlags | O_EXCL, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// The folder holding path ("." for a bare name).
std::string FolderOf(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return ".";
  if (slash == path) return "/";
  return std::string(path, static_cast<size_t>(slash - path));
}

// Makes the folder entry of a rename durable.
bool SyncFolder(FileCalls& files, const char* path) {
  const int fd = files.Open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = files.Fsync(fd) == 0;
  if (files.Close(fd) != 0) ok = false;
  return ok;
}

// Flushes and closes fd, renames temp over path and flushes the folder; the temporary never survives a failure.
bool SyncAndRename(FileCalls& files, int fd, bool ok, const std::string& temp, const char* path) {
  if (ok && files.Fsync(fd) != 0) ok = false;
  if (files.Close(fd) != 0) ok = false;
  if (ok && files.Rename(temp.c_str(), path) != 0) ok = false;
  if (!ok) {
    files.Unlink(temp.c_str());
    return false;
  }
  return SyncFolder(files, path);
}

bool CanOpen(const char* path, const char* mode) {
  if (path == nullptr) return false;
  FILE* file = std::fopen(path, mode);
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

// Seconds of the device's local calendar date of t at 00:00, counted as if that date were UTC.
int64_t LocalDayStart(time_t t) {
  struct tm fields;
  if (!TimeZone::LocalFields(static_cast<int64_t>(t), &fields)) return 0;
  return DaysFromCivil(static_cast<int64_t>(fields.tm_year) + 1900, fields.tm_mon + 1, fields.tm_mday) * 86400;
}

// Folders nested deeper than this are left alone rather than holding one descriptor per level.
constexpr int kMaxSweepDepth = 64;

// Works on descriptors and never follows a link: a link to a folder elsewhere is removed as a name only.
// Non-folder entries for which drop(stat) holds are unlinked; sub-folders are walked, then removed when
// removeFolders (which only succeeds once they are empty).
template <typename Drop>
void SweepFolder(int folder, const Drop& drop, bool removeFolders, int depth) {
  DIR* dir = fdopendir(folder);
  if (dir == nullptr) {
    close(folder);
    return;
  }
  while (struct dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat st;
    if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (depth >= kMaxSweepDepth) continue;
      const int sub = openat(dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) continue;
      SweepFolder(sub, drop, removeFolders, depth + 1);
      if (removeFolders) unlinkat(dirfd(dir), name, AT_REMOVEDIR);
      continue;
    }
    if (drop(st)) unlinkat(dirfd(dir), name, 0);
  }
  closedir(dir);
}

void Purge(const char* folder, int days, bool removeFolders) {
  if (folder == nullptr) return;
  if (days < 0 || days > 365) days = 365;
  const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  const int64_t now = Env::Clock().RealtimeNs() / 1000000000LL;
  const int64_t limitSeconds = static_cast<int64_t>(days) * 86400;
  const auto old = [now, limitSeconds](const struct stat& st) {
    const int64_t age = now - LocalDayStart(st.st_mtime);
    return (age < 0 ? -age : age) > limitSeconds;
  };
  SweepFolder(fd, old, removeFolders, 0);
}

}  // namespace

bool ReplaceFileContents(const char* path, const void* data, size_t size, const char* tempSuffix) {
  if (path == nullptr || *path == '\0' || (data == nullptr && size > 0)) return false;
  FileCalls& files = Env::Files();
  std::string temp;
  int fd;
  if (tempSuffix != nullptr) {
    temp = std::string(path) + tempSuffix;
    fd = OpenNamedTemporary(files, temp);
  } else {
    fd = OpenUniqueTemporary(files, path, &temp);
  }
  if (fd < 0) return false;
  struct stat st;
  const mode_t mode = stat(path, &st) == 0 ? (st.st_mode & 07777) : 0644;
  bool ok = fstat(fd, &st) == 0 && ((st.st_mode & 07777) == mode || fchmod(fd, mode) == 0);
  ok = ok && WriteAll(files, fd, data, size);
  return SyncAndRename(files, fd, ok, temp, path);
}

bool CommitTemporaryFile(const char* tempPath, const char* path) {
  if (tempPath == nullptr || path == nullptr) return false;
  FileCalls& files = Env::Files();
  // Read-only is enough for fsync; a link is refused rather than flushed and moved into place.
  const int fd = files.Open(tempPath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) {
    files.Unlink(tempPath);
    return false;
  }
  return SyncAndRename(files, fd, true, tempPath, path);
}

bool FileExists(const char* path) { return CanOpen(path, "r"); }

bool FileExistsBinary(const char* path) { return CanOpen(path, "rb"); }

long GetFileSize(const char* path) {
  if (path == nullptr) return 0;
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return 0;
  long size = 0;
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  std::fclose(file);
  return size < 0 ? 0 : size;
}

void PurgeOldFiles(const char* folder, int days) { Purge(folder, days, true); }

void PurgeOldFilesKeepFolders(const char* folder, int days) { Purge(folder, days, false); }

bool RemoveDirectoryTree(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  struct stat st;
  if (lstat(path, &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return unlink(path) == 0 || errno == ENOENT;
  // O_NOFOLLOW: the folder may have been swapped for a link since the lstat.
  const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  SweepFolder(fd, [](const struct stat&) { return true; }, true, 0);
  return rmdir(path) == 0 || errno == ENOENT;
}

bool RemoveDirectoryContents(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  SweepFolder(fd, [](const struct stat&) { return true; }, true, 0);
  DIR* folder = opendir(path);
  if (folder == nullptr) return false;
  bool empty = true;
  while (struct dirent* entry = readdir(folder)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) empty = false;
  }
  closedir(folder);
  return empty;
}

bool WildcardMatch(const char* pattern, const char* name) {
  if (pattern == nullptr || name == nullptr) return false;
  // Backtracks only to the last '*', so hostile patterns cost at most pattern x name steps.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name != '\0') {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern == '?' || (*pattern != '\0' && *pattern == *name)) {
      ++pattern;
      ++name;
    } else if (star != nullptr) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}
