#include "analysis/host/MaskFiles.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "foundation/CheckedPath.h"
#include "foundation/FileOps.h"

namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool SameFolder(const std::string& a, const std::string& b) {
  struct stat first;
  struct stat second;
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// The file a write to path replaces. A preset's active link ("masque.xml" to "masque<N>.xml" of the same folder)
// stays a link and its target gets the text; any other link is replaced by a plain file, so nothing outside the
// folder is ever written.
std::string WriteTarget(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  char buffer[PATH_MAX];
  const ssize_t length = readlink(path.c_str(), buffer, sizeof buffer - 1);
  if (length <= 0) return path;
  const std::string folder = FolderOf(path);
  std::string target(buffer, static_cast<size_t>(length));
  if (target[0] != '/') target = folder + "/" + target;
  const std::string name = target.substr(target.rfind('/') + 1);
  if (name.empty() || name == "." || name == ".." || !SameFolder(FolderOf(target), folder)) return path;
  const std::string resolved = folder + "/" + name;
  // A chain of links or a folder at the target is not a mask file: replace the link itself.
  if (lstat(resolved.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return path;
  return resolved;
}

}  // namespace

bool MaskFiles::ReadText(const std::string& path, std::string* text) {
  // A regular file of its folder only (the active mask may be a preset's link to its mask beside it), read without
  // waiting: a pipe or device in its place never holds the capture loop.
  return CheckedPath::ReadRegularPath(path, kMaxFileBytes, text);
}

bool MaskFiles::WriteTextReplacing(const std::string& path, const std::string& text) {
  const std::string target = WriteTarget(path);
  return ReplaceFileContents(target.c_str(), text.data(), text.size(), kTemporarySuffix);
}

bool MaskFiles::IsMaskFileName(const char* name) {
  static const char kPrefix[] = "masque";
  static const char kSuffix[] = ".xml";
  if (name == nullptr || std::strncmp(name, kPrefix, sizeof kPrefix - 1) != 0) return false;
  const char* p = name + sizeof kPrefix - 1;
  while (*p >= '0' && *p <= '9') ++p;
  return std::strcmp(p, kSuffix) == 0;
}

std::string MaskFiles::ValidatedTwinPath(const std::string& folder, const std::string& name) {
  const std::string stem = name.substr(0, name.find('.'));
  if (stem.empty()) return std::string();
  return folder + "/" + stem + ".ok.xml";
}

MaskFiles::Decision MaskFiles::Decide(const std::string* active, const std::string* validated, bool pending) {
  // A validated mask replaces the default wherever the active one cannot be used.
  const Choice fallback = validated != nullptr ? Choice::kValidated : Choice::kDefault;
  if (active == nullptr) return Decision{fallback, !pending};
  if (pending) return Decision{Choice::kActive, false};
  if (validated != nullptr && *validated == *active) return Decision{Choice::kActive, false};
  return Decision{fallback, true};
}
