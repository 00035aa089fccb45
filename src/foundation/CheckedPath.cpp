/*
 * Turns a folder and a name into an open descriptor or a file's bytes through successive checks.
 * IsName judges the spelling, Join and IsInside judge where the path leads once links are
 * resolved, and OpenResolved judges the file itself. The read functions pass the resulting
 * descriptor to ReadWhole, which closes it. Failures travel as -1, false or an empty string with
 * the cause in errno, so cleanup must not overwrite it.
 */
#include "foundation/CheckedPath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace CheckedPath {

namespace {

bool PartCharacter(unsigned char c, Form form) {
  // Bytes from 0x80 up pass here, so UTF-8 names are accepted; this relies on c being unsigned.
  // The other forms refuse them.
  if (form == Form::kPrintable) return c != '/' && c != '\\' && c >= 0x20 && c != 0x7f;
  const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                     c == '_' || c == '-';
  return plain || (form == Form::kNested && c == '+');
}

bool IsPart(const std::string& name, size_t start, size_t end, Form form) {
  // Catches a leading, trailing or doubled '/' in nested names, since each leaves a part of length
  // zero.
  if (end == start) return false;
  const std::string part = name.substr(start, end - start);
  if (part == "." || part == "..") return false;
  for (char c : part) {
    if (!PartCharacter(static_cast<unsigned char>(c), form)) return false;
  }
  return true;
}

bool Resolve(const std::string& path, std::string* resolved) {
  char buffer[PATH_MAX];
  // realpath fails when a component is missing, which is why IsInside has a second way for files
  // not yet created.
  if (path.empty() || realpath(path.c_str(), buffer) == nullptr) return false;
  *resolved = buffer;
  return true;
}

// Opens the resolved path of a regular file: refused before the open when it is anything else, and the descriptor
// checked to be that very file (a swap meanwhile is refused too).
int OpenResolved(const std::string& resolved, int64_t maxBytes, int64_t* size) {
  // The path was already resolved, so a link found here appeared afterwards; lstat does not follow
  // it and the type test refuses it.
  struct stat before;
  if (lstat(resolved.c_str(), &before) != 0) return -1;
  if (!S_ISREG(before.st_mode)) {
    errno = ENODEV;
    return -1;
  }
  // The file may be replaced after lstat. O_NONBLOCK keeps a FIFO put there from stalling the
  // open, and O_NOFOLLOW makes a link in the last place fail.
  const int fd = open(resolved.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat opened;
  int error = 0;
  if (fstat(fd, &opened) != 0) {
    error = errno;
  } else if (!S_ISREG(opened.st_mode) || opened.st_dev != before.st_dev || opened.st_ino != before.st_ino) {
    error = ENODEV;
  } else if (opened.st_size > maxBytes) {
    error = EFBIG;
  }
  // The cause is kept in a local because close may change errno.
  if (error != 0) {
    close(fd);
    errno = error;
    return -1;
  }
  if (size != nullptr) *size = static_cast<int64_t>(opened.st_size);
  return fd;
}

bool ReadWhole(int fd, int64_t maxBytes, std::string* out) {
  // A failed open arrives as -1, and its errno is left for the caller.
  if (fd < 0) return false;
  std::string bytes;
  char block[8192];
  bool ok = true;
  for (;;) {
    const ssize_t got = read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ok = false;
      break;
    }
    if (got == 0) break;
    // Counted again because the file may grow after its size was checked. With a limit of 10000, a
    // block of 8192 is kept and a following one of 2000 is refused, before it is appended.
    if (static_cast<int64_t>(bytes.size()) + got > maxBytes) {
      errno = EFBIG;
      ok = false;
      break;
    }
    bytes.append(block, static_cast<size_t>(got));
  }
  const int error = errno;
  close(fd);
  errno = error;
  if (ok) out->swap(bytes);
  return ok;
}

}  // namespace

bool IsName(const std::string& name, Form form, size_t maxLength) {
  if (name.empty() || name.size() > maxLength) return false;
  size_t start = 0;
  for (;;) {
    // Only nested names are split. In the other forms a '/' stays inside the single part, and
    // PartCharacter refuses it.
    const size_t slash = form == Form::kNested ? name.find('/', start) : std::string::npos;
    const size_t end = slash == std::string::npos ? name.size() : slash;
    if (!IsPart(name, start, end, form)) return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

bool IsInside(const std::string& path, const std::string& folder) {
  std::string root;
  if (!Resolve(folder, &root)) return false;
  std::string target;
  if (!Resolve(path, &target)) {
    const size_t slash = path.rfind('/');
    // The last name is checked because it is appended to the resolved parent unresolved; ".."
    // there would defeat the prefix comparison below.
    if (slash == std::string::npos || !IsName(path.substr(slash + 1), Form::kPrintable, NAME_MAX)) return false;
    std::string parent;
    if (!Resolve(path.substr(0, slash), &parent)) return false;
    target = parent + "/" + path.substr(slash + 1);
  }
  // The separator test stops sibling folders matching: with root "/data/a", target "/data/ab/f"
  // shares the prefix but has 'b' where '/' must be. The folder itself does not count as inside.
  // Root "/" already ends in its separator, so it skips that test.
  return target.size() > root.size() && target.compare(0, root.size(), root) == 0 &&
         (root == "/" || target[root.size()] == '/');
}

std::string Join(const std::string& folder, const std::string& name, Form form, size_t maxLength) {
  if (folder.empty() || !IsName(name, form, maxLength)) {
    errno = EINVAL;
    return std::string();
  }
  const std::string path = folder + "/" + name;
  // A well-formed name can still be a link leading out of the folder, so the form check alone is
  // not enough.
  if (!IsInside(path, folder)) {
    errno = EXDEV;
    return std::string();
  }
  return path;
}

int OpenRegular(const std::string& folder, const std::string& name, Form form, size_t maxLength, int64_t maxBytes,
                int64_t* size) {
  const std::string path = Join(folder, name, form, maxLength);
  if (path.empty()) return -1;
  std::string resolved;
  // Join returns the unresolved path, while OpenResolved refuses links, so a link to a file within
  // the folder works only after this step.
  if (!Resolve(path, &resolved)) return -1;
  return OpenResolved(resolved, maxBytes, size);
}

int OpenRegularInside(const std::string& path, const std::vector<std::string>& folders, int64_t maxBytes,
                      int64_t* size) {
  for (const std::string& folder : folders) {
    // The first folder containing the path decides; if opening then fails, later folders are not
    // tried.
    if (folder.empty() || !IsInside(path, folder)) continue;
    std::string resolved;
    if (!Resolve(path, &resolved)) return -1;
    return OpenResolved(resolved, maxBytes, size);
  }
  errno = EXDEV;
  return -1;
}

int OpenRegularPath(const std::string& path, int64_t maxBytes, int64_t* size) {
  const size_t slash = path.rfind('/');
  // A path such as "/f" is refused as well, since it would leave an empty folder text.
  if (slash == std::string::npos || slash == 0) {
    errno = EINVAL;
    return -1;
  }
  return OpenRegular(path.substr(0, slash), path.substr(slash + 1), Form::kPrintable, NAME_MAX, maxBytes, size);
}

bool ReadRegular(const std::string& folder, const std::string& name, Form form, size_t maxLength, int64_t maxBytes,
                 std::string* out) {
  // The limit is given twice: once for the size at opening, once for the bytes actually read.
  return ReadWhole(OpenRegular(folder, name, form, maxLength, maxBytes, nullptr), maxBytes, out);
}

bool ReadRegularPath(const std::string& path, int64_t maxBytes, std::string* out) {
  return ReadWhole(OpenRegularPath(path, maxBytes, nullptr), maxBytes, out);
}

}  // namespace CheckedPath
