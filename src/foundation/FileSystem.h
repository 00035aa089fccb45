// One mounted file system whose free space the main loop reports; instances live until the process ends.
// Find returns the one instance of a mount path (exact text), creating it on first use; thread-safe.
#pragma once

#include <cstdint>
#include <string>

class FileSystem {
 public:
  // The instance whose mount path is exactly path (used as given), created on first use.
  static FileSystem* Find(const char* path);

  virtual ~FileSystem();

  // Block size x blocks available to an unprivileged user; 0 when the status cannot be read.
  uint64_t GetFreeBytes();
  // Block size x total blocks; 0 when the status cannot be read.
  uint64_t GetTotalBytes();
  // The allocation unit (the smallest a non-empty file takes); 0 when the status cannot be read.
  uint64_t GetBlockSize();
  const char* GetMountPath() const { return mountPath_.c_str(); }

 private:
  explicit FileSystem(const char* path);
  FileSystem(const FileSystem&) = delete;
  FileSystem& operator=(const FileSystem&) = delete;

  std::string mountPath_;
};
