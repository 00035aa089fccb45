/*
 * Guards stdio calls on one owned stream. Open replaces the held stream and measures the new one;
 * the other operations test the pointer first. Close nulls that pointer, so closing twice does
 * nothing, but the recorded size stays.
 */
#include "foundation/TextFile.h"

#include <fcntl.h>

#include <cerrno>
#include <climits>
#include <cstdarg>

TextFile::~TextFile() { Close(); }

bool TextFile::Open(const char* path, const char* mode) {
  // Tested before Close, so a null argument leaves the current stream open; a failed fopen leaves
  // the object closed.
  if (path == nullptr || mode == nullptr) return false;
  // Reopening must not leak the stream held so far.
  Close();
  file_ = std::fopen(path, mode);
  if (file_ == nullptr) return false;
  std::fseek(file_, 0, SEEK_END);
  long end = std::ftell(file_);
  // A snapshot: later writes don't change it. A stream that cannot seek makes ftell return -1,
  // recorded as 0; with a 64-bit long, 3221225472 bytes become 2147483647.
  size_ = end < 0 ? 0 : (end > INT_MAX ? INT_MAX : static_cast<int>(end));
  std::fseek(file_, 0, SEEK_SET);
  return true;
}

void TextFile::Close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

int TextFile::Printf(const char* format, ...) {
  if (file_ == nullptr || format == nullptr) return 0;
  va_list args;
  va_start(args, format);
  int result = std::vfprintf(file_, format, args);
  va_end(args);
  return result;
}

char* TextFile::Gets(char* buffer, int n) {
  if (file_ == nullptr || buffer == nullptr || n < 1) return nullptr;
  return std::fgets(buffer, n, file_);
}

size_t TextFile::Read(void* buffer, size_t elementSize, size_t count) {
  if (file_ == nullptr || buffer == nullptr) return 0;
  return std::fread(buffer, elementSize, count, file_);
}

size_t TextFile::Write(const void* bytes, size_t elementSize, size_t count) {
  if (file_ == nullptr || bytes == nullptr) return 0;
  return std::fwrite(bytes, elementSize, count, file_);
}

int TextFile::Seek(long offset, int origin) { return file_ != nullptr ? std::fseek(file_, offset, origin) : -1; }

long TextFile::Tell() { return file_ != nullptr ? std::ftell(file_) : -1; }

bool TextFile::IsEof() { return file_ == nullptr || std::feof(file_) != 0; }

int TextFile::Advise(off_t offset, off_t length, int advice) {
  // posix_fadvise returns its error number instead of setting errno, so this case answers alike.
  if (file_ == nullptr) return EBADF;
  return posix_fadvise(fileno(file_), offset, length, advice);
}
