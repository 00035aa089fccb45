// Decompresses a gzip file (one or more members) in-process with zlib and stops once the output would pass a cap,
// so that a small archive cannot fill the flash when expanded. One thread at a time per reader. The gzip header
// (extra field, name, comment, header check) and trailer (CRC-32, length) are read and checked by zlib against
// the bytes actually read: a field that runs past the end is a cut stream, a wrong check a damaged one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct z_stream_s;

class GzipReader {
 public:
  // maxOutput: the most bytes the whole stream may give; one byte more is a failure (PassedLimit).
  GzipReader(const std::string& path, uint64_t maxOutput);
  ~GzipReader();
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  // Up to size bytes of output; 0 at the end of the stream; -1 on failure (see Error and PassedLimit). A stream
  // that ends early or fails its check sum is a failure.
  long Read(void* buffer, size_t size);
  // Reads exactly size bytes; false at the end of the stream or on failure.
  bool ReadExactly(void* buffer, size_t size);
  bool PassedLimit() const { return passedLimit_; }
  const std::string& Error() const { return error_; }
  uint64_t Produced() const { return produced_; }
  // What the stream may still give before it passes its cap.
  uint64_t Remaining() const { return produced_ < maxOutput_ ? maxOutput_ - produced_ : 0; }

 private:
  bool Fail(const std::string& error);

  int fd_ = -1;
  std::unique_ptr<z_stream_s> stream_;
  bool open_ = false;
  bool ended_ = false;
  bool failed_ = false;
  bool passedLimit_ = false;
  uint64_t maxOutput_;
  uint64_t produced_ = 0;
  unsigned char input_[16384];
  std::string error_;
};

// The bytes an expansion into folder may write: at most ceiling, and never so many that less than keepFree
// bytes would stay free on folder's file system (0 when the free space cannot be read).
uint64_t ExpansionAllowance(const std::string& folder, uint64_t ceiling, uint64_t keepFree);

// The allocation unit of folder's file system, what the smallest file there costs; 4096 when it cannot be read.
uint64_t FileSystemBlockSize(const std::string& folder);

// What every expansion onto the flash leaves free.
constexpr uint64_t kFlashKeepFreeBytes = 8ull * 1024 * 1024;
