/*
 * Each append opens, writes and closes the file anew, so no descriptor is kept between lines;
 * after a failure, part of the text may already be in the file.
 */
#include "foundation/LogFileAppend.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

bool WriteAllBytes(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t written = write(fd, data, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

bool AppendToFile(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = WriteAllBytes(fd, text.data(), text.size());
  // Closes even after a failed write, so the descriptor is not leaked.
  return close(fd) == 0 && ok;
}
