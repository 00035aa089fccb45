/*
 * Keeps the counter in memory and mirrors it to a small file: Open loads it, Next advances and
 * then stores it. Without a successful Open, Next still counts, but in memory only.
 */
#include "foundation/EventCounter.h"

#include <string>

#include "foundation/BufferedFile.h"
#include "foundation/FileOps.h"

// counter.cnt: the value as 4 bytes, little-endian, nothing else.
namespace {

void Encode(int32_t value, unsigned char bytes[4]) {
  // Unsigned, so the shifts are well defined for any value; 99 is stored as hex 63 00 00 00.
  uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(v >> (8 * i));
}

int32_t Decode(const unsigned char bytes[4]) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  return static_cast<int32_t>(v);
}

}  // namespace

bool EventCounter::Open(const char* workFolder) {
  // Cleared first, so that a failed Open leaves no earlier path for Next to write to.
  value_ = 0;
  path_.clear();
  if (workFolder == nullptr) return false;
  std::string temp = std::string(workFolder) + "/Temp";
  CreateDirectoryPath(temp.c_str());
  path_ = temp + "/counter.cnt";
  FILE* file = OpenFileRead(path_.c_str());
  if (file != kBadFile && file != nullptr) {
    unsigned char bytes[4];
    if (ReadFileBytes(file, bytes, sizeof bytes)) value_ = Decode(bytes);
    CloseFile(file);
  }
  // A damaged file must not push the key outside its range.
  if (value_ < 0 || value_ > 99) value_ = 0;
  return true;
}

int32_t EventCounter::Next() {
  // 98 gives 99, and 99 gives 0.
  value_ = value_ + 1 >= 100 ? 0 : value_ + 1;
  if (!path_.empty()) {
    unsigned char bytes[4];
    Encode(value_, bytes);
    ReplaceFileContents(path_.c_str(), bytes, sizeof bytes, ".tmp");
  }
  return value_;
}
