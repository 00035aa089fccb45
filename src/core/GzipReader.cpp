/*
 * Decompresses a gzip file piece by piece with a cap on the total output, and works out how large
 * that cap may be from free disk space. Each read refills a fixed input buffer from the file as
 * zlib drains it. The first failure is final: its text is kept and later reads return -1.
 */
#include "core/GzipReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>

#include "foundation/FileSystem.h"

GzipReader::GzipReader(const std::string& path, uint64_t maxOutput)
    : stream_(std::make_unique<z_stream>()), maxOutput_(maxOutput) {
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    Fail("cannot open " + path);
    return;
  }
  // 16 + window bits: gzip wrapper only.
  if (inflateInit2(stream_.get(), 16 + MAX_WBITS) != Z_OK) {
    Fail("zlib cannot start");
    return;
  }
  open_ = true;
}

GzipReader::~GzipReader() {
  // inflateEnd may only follow a successful inflateInit2, which is what open_ records.
  if (open_) inflateEnd(stream_.get());
  if (fd_ >= 0) close(fd_);
}

bool GzipReader::Fail(const std::string& error) {
  failed_ = true;
  if (error_.empty()) error_ = error;
  return false;
}

long GzipReader::Read(void* buffer, size_t size) {
  if (failed_) return -1;
  if (ended_ || size == 0) return 0;
  // Ask for one byte past the cap at most, so that passing it shows.
  const uint64_t left = maxOutput_ - produced_;
  // With a cap of 100 and 100 bytes produced, room is 1: a further byte exposes the excess, while
  // a stream that ends there still returns 0. Adding 1 to UINT64_MAX would wrap to 0.
  const uint64_t room = left == UINT64_MAX ? left : left + 1;
  const size_t wanted = static_cast<size_t>(std::min<uint64_t>(std::min<size_t>(size, 1u << 20), room));
  stream_->next_out = static_cast<Bytef*>(buffer);
  stream_->avail_out = static_cast<uInt>(wanted);
  // Loops until at least one byte comes out, since zlib may consume header input without producing
  // any; a return of 0 thus means the end.
  while (stream_->avail_out == wanted) {
    if (stream_->avail_in == 0) {
      const ssize_t got = read(fd_, input_, sizeof input_);
      // The comma discards the false from Fail and returns -1.
      if (got < 0) return Fail("read error"), -1;
      if (got == 0) return Fail("truncated gzip stream"), -1;
      stream_->next_in = input_;
      stream_->avail_in = static_cast<uInt>(got);
    }
    const int status = inflate(stream_.get(), Z_NO_FLUSH);
    if (status == Z_STREAM_END) {
      // Another member may follow; the stream ends with the file.
      if (stream_->avail_in == 0) {
        const ssize_t got = read(fd_, input_, sizeof input_);
        if (got < 0) return Fail("read error"), -1;
        if (got == 0) {
          ended_ = true;
          break;
        }
        stream_->next_in = input_;
        stream_->avail_in = static_cast<uInt>(got);
      }
      // The reset keeps the unread input, so the next member starts right where the last one
      // stopped.
      if (inflateReset(stream_.get()) != Z_OK) return Fail("zlib cannot restart"), -1;
    } else if (status != Z_OK) {
      return Fail(std::string("damaged gzip stream: ") + (stream_->msg != nullptr ? stream_->msg : "error")), -1;
    }
  }
  const size_t got = wanted - stream_->avail_out;
  produced_ += got;
  if (produced_ > maxOutput_) {
    passedLimit_ = true;
    return Fail("expands beyond " + std::to_string(maxOutput_) + " bytes"), -1;
  }
  return static_cast<long>(got);
}

bool GzipReader::ReadExactly(void* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    const long got = Read(static_cast<char*>(buffer) + done, size - done);
    // An end before size bytes counts as failure, just as an error does.
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

uint64_t ExpansionAllowance(const std::string& folder, uint64_t ceiling, uint64_t keepFree) {
  FileSystem* fileSystem = FileSystem::Find(folder.c_str());
  const uint64_t free = fileSystem != nullptr ? fileSystem->GetFreeBytes() : 0;
  // With 500 bytes free and 200 to keep, the allowance is 300 or the ceiling if lower; with 100
  // free it is 0, where a plain subtraction would wrap.
  return std::min(ceiling, free > keepFree ? free - keepFree : 0);
}

uint64_t FileSystemBlockSize(const std::string& folder) {
  FileSystem* fileSystem = FileSystem::Find(folder.c_str());
  const uint64_t size = fileSystem != nullptr ? fileSystem->GetBlockSize() : 0;
  // 4096 stands in when the file system is not found or reports 0, so the result is never 0.
  return size > 0 ? size : 4096;
}
