#include "foundation/FileSystem.h"

#include <sys/statvfs.h>

#include <list>
#include <memory>
#include <mutex>

namespace {

// Instances are never removed, so the pointers Find hands out stay valid to the end.
std::mutex g_fileSystemsLock;
std::list<std::unique_ptr<FileSystem>>& FileSystems() {
  static auto* list = new std::list<std::unique_ptr<FileSystem>>();
  return *list;
}

}  // namespace

FileSystem* FileSystem::Find(const char* path) {
  if (path == nullptr) return nullptr;
  std::lock_guard<std::mutex> guard(g_fileSystemsLock);
  for (const auto& fs : FileSystems()) {
    if (fs->mountPath_ == path) return fs.get();
  }
  FileSystems().emplace_back(new FileSystem(path));
  return FileSystems().back().get();
}

FileSystem::FileSystem(const char* path) : mountPath_(path) {}

FileSystem::~FileSystem() = default;

// Each call reads into its own status record, so callers on several threads never mix figures.
uint64_t FileSystem::GetFreeBytes() {
  struct statvfs status;
  if (statvfs(mountPath_.c_str(), &status) != 0) return 0;
  return static_cast<uint64_t>(status.f_frsize) * static_cast<uint64_t>(status.f_bavail);
}

uint64_t FileSystem::GetTotalBytes() {
  struct statvfs status;
  if (statvfs(mountPath_.c_str(), &status) != 0) return 0;
  return static_cast<uint64_t>(status.f_frsize) * static_cast<uint64_t>(status.f_blocks);
}

uint64_t FileSystem::GetBlockSize() {
  struct statvfs status;
  if (statvfs(mountPath_.c_str(), &status) != 0) return 0;
  // The larger of the two: a file takes at least that much on every file system met so far.
  return static_cast<uint64_t>(status.f_frsize > status.f_bsize ? status.f_frsize : status.f_bsize);
}
