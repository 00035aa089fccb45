#include "analysis/host/MaskFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

bool MaskFiles::ReadText(const std::string& path, std::string* text) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::string content;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, n);
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  if (!ok) return false;
  text->swap(content);
  return true;
}

bool MaskFiles::WriteTextReplacing(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".part";
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const char* p = text.data();
  size_t left = text.size();
  bool ok = true;
  while (left > 0) {
    ssize_t written = write(fd, p, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      ok = false;
      break;
    }
    p += written;
    left -= static_cast<size_t>(written);
  }
  // The rename must not reach the disk before the data does.
  if (ok && fsync(fd) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    unlink(temporary.c_str());
    return false;
  }
  sync();
  return true;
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
