/*
 * Puts a guard in front of stdio: a failed open yields kBadFile, and Usable turns away both that
 * value and null before the other calls reach the library, so the result of an open can be passed
 * on unchecked.
 */
#include "foundation/BufferedFile.h"

#include <sys/stat.h>

namespace {

FILE* OpenOrBad(const char* path, const char* mode) {
  if (path == nullptr) return kBadFile;
  FILE* file = std::fopen(path, mode);
  return file != nullptr ? file : kBadFile;
}

bool Usable(FILE* handle) { return handle != nullptr && handle != kBadFile; }

}  // namespace

FILE* CreateFileReadWrite(const char* path) { return OpenOrBad(path, "w+b"); }

FILE* OpenFileRead(const char* path) { return OpenOrBad(path, "rb"); }

FILE* OpenFileUpdate(const char* path) {
  // Comes before the open so that an owner's read-only file can be opened for writing. Its result
  // is unused, since the open itself fails on a missing file.
  if (path != nullptr) chmod(path, 0600);
  return OpenOrBad(path, "r+b");
}

// Closing flushes, so false can also mean that buffered writes did not reach the file.
bool CloseFile(FILE* handle) { return Usable(handle) && std::fclose(handle) == 0; }

bool SeekFile(FILE* handle, int64_t offset) {
  return Usable(handle) && fseeko(handle, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool SeekFileBegin(FILE* handle) { return Usable(handle) && fseeko(handle, 0, SEEK_SET) == 0; }

bool SeekFileEnd(FILE* handle) { return Usable(handle) && fseeko(handle, 0, SEEK_END) == 0; }

bool ReadFileBytes(FILE* handle, void* buffer, size_t length) {
  if (!Usable(handle) || (buffer == nullptr && length > 0)) return false;
  // Asking a 10-byte file for 16 bytes gives false, though 10 bytes are stored and the position
  // has moved.
  return std::fread(buffer, 1, length, handle) == length;
}

bool WriteFileBytes(FILE* handle, const void* data, size_t length) {
  if (!Usable(handle) || (data == nullptr && length > 0)) return false;
  return std::fwrite(data, 1, length, handle) == length;
}

bool WriteFileByte(FILE* handle, unsigned char byte) { return Usable(handle) && std::fputc(byte, handle) != EOF; }

bool FlushFile(FILE* handle) { return Usable(handle) && std::fflush(handle) == 0; }

int GetFileSize64(FILE* handle, int64_t* size) {
  if (!Usable(handle) || size == nullptr) return -1;
  const off_t position = ftello(handle);
  if (position < 0 || fseeko(handle, 0, SEEK_END) != 0) return -1;
  *size = static_cast<int64_t>(ftello(handle));
  return fseeko(handle, position, SEEK_SET);
}
