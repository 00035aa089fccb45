#include "foundation/EventCounter.h"

#include <string>

#include "foundation/BufferedFile.h"
#include "foundation/FileOps.h"

// counter.cnt: the value as 4 bytes, little-endian, at offset 0.
namespace {

void Encode(int32_t value, unsigned char bytes[4]) {
  uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(v >> (8 * i));
}

int32_t Decode(const unsigned char bytes[4]) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  return static_cast<int32_t>(v);
}

}  // namespace

EventCounter::~EventCounter() { Close(); }

bool EventCounter::Open(const char* workFolder) {
  Close();
  value_ = 0;
  if (workFolder == nullptr) return false;
  std::string temp = std::string(workFolder) + "/Temp";
  CreateDirectoryPath(temp.c_str());
  std::string path = temp + "/counter.cnt";
  FILE* file = OpenFileUpdate(path.c_str());
  unsigned char bytes[4];
  if (file == kBadFile || file == nullptr) {
    file = CreateFileReadWrite(path.c_str());
    if (file == kBadFile || file == nullptr) return false;
    Encode(0, bytes);
    WriteFileBytes(file, bytes, sizeof bytes);
    FlushFile(file);
  }
  file_ = file;
  if (SeekFileBegin(file_) && ReadFileBytes(file_, bytes, sizeof bytes)) {
    value_ = Decode(bytes);
    // A damaged file must not push the key outside its range.
    if (value_ < 0 || value_ > 99) value_ = 0;
  }
  return true;
}

int32_t EventCounter::Next() {
  value_ = value_ + 1 >= 100 ? 0 : value_ + 1;
  if (file_ != nullptr) {
    unsigned char bytes[4];
    Encode(value_, bytes);
    if (SeekFileBegin(file_)) WriteFileBytes(file_, bytes, sizeof bytes);
    FlushFile(file_);
  }
  return value_;
}

void EventCounter::Close() {
  if (file_ != nullptr) CloseFile(file_);
  file_ = nullptr;
}
