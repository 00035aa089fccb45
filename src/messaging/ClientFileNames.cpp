#include "messaging/ClientFileNames.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kMaxNameLength = 128;

bool Resolve(const std::string& path, std::string* resolved) {
  char buffer[PATH_MAX];
  if (realpath(path.c_str(), buffer) == nullptr) return false;
  *resolved = buffer;
  return true;
}

}  // namespace

bool IsPlainFileName(const char* name) {
  if (name == nullptr) return false;
  const size_t length = std::strlen(name);
  if (length == 0 || length > kMaxNameLength) return false;
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  for (const char* p = name; *p != '\0'; ++p) {
    const char c = *p;
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool IsBackupSubFolder(const char* name) {
  return name != nullptr &&
         (std::strcmp(name, "Auto") == 0 || std::strcmp(name, "Manual") == 0 || std::strcmp(name, "Upload") == 0);
}

bool IsInsideFolder(const std::string& path, const std::string& folder) {
  std::string root;
  if (!Resolve(folder, &root)) return false;
  std::string target;
  if (!Resolve(path, &target)) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || !IsPlainFileName(path.c_str() + slash + 1)) return false;
    std::string parent;
    if (!Resolve(path.substr(0, slash), &parent)) return false;
    target = parent + "/" + path.substr(slash + 1);
  }
  return target.size() > root.size() && target.compare(0, root.size(), root) == 0 && target[root.size()] == '/';
}
