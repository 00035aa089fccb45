#include "analysis/host/MaskFiles.h"

#include <cstdio>
#include <cstring>

#include "foundation/FileOps.h"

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
  return ReplaceFileContents(path.c_str(), text.data(), text.size(), kTemporarySuffix);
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
