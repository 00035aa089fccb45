// Helpers of the sequence tests: date-times, small raw images, writing a file image by image, and reading
// stored fields straight from the bytes (little-endian) so that layouts are checked independently of the engine.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/SystemDateTime.h"
#include "imaging/VN_OBJET2.h"
#include "sequence/FileRecApi.h"

namespace seqtest {

inline SystemDateTime At(int hour, int minute, int second, int millisecond = 0) {
  return SystemDateTime{2024, 3, 1, hour, minute, second, millisecond};
}

// t0 plus n x stepMs milliseconds.
inline SystemDateTime Step(const SystemDateTime& t0, int n, int stepMs = 200) {
  SystemDateTime out{};
  t0.AddMilliseconds(static_cast<uint32_t>(n) * static_cast<uint32_t>(stepMs), &out);
  return out;
}

// A raw image whose pixels all hold value.
inline VN_OBJET2* RawImage(int height, int width, int bpp, unsigned char value) {
  VN_OBJET2* image = AllocateImage(height, width, bpp, 0);
  if (image != nullptr) std::memset(ObjetData(image), value, image->length);
  return image;
}

// Writes count images of height x width x bpp (frame counter 100 + i, times t0 + 200 ms x i) through the C API.
inline bool WriteImages(CFileRec* recorder, int first, int count, int height = 4, int width = 4, int bpp = 3,
                        const SystemDateTime& t0 = At(10, 0, 0)) {
  for (int i = first; i < first + count; ++i) {
    SystemDateTime t = Step(t0, i);
    VN_OBJET2* image = RawImage(height, width, bpp, static_cast<unsigned char>(i));
    const bool ok = FILEREC_API_OpenImageOffset(recorder, 100 + i, &t) && FILEREC_API_WriteImage(recorder, image) &&
                    FILEREC_API_CloseImageOffset(recorder);
    FreeObjet(&image);
    if (!ok) return false;
  }
  return true;
}

inline std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  std::fseek(f, 0, SEEK_END);
  bytes.resize(static_cast<size_t>(std::ftell(f)));
  std::fseek(f, 0, SEEK_SET);
  if (!bytes.empty() && std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) bytes.clear();
  std::fclose(f);
  return bytes;
}

inline void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

inline int32_t I32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<int32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24);
}

inline int64_t I64(const std::vector<uint8_t>& b, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | b[at + static_cast<size_t>(i)];
  return static_cast<int64_t>(v);
}

inline void PutI32(std::vector<uint8_t>* b, size_t at, int32_t value) {
  for (int i = 0; i < 4; ++i) (*b)[at + static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
}

inline void PutI64(std::vector<uint8_t>* b, size_t at, int64_t value) {
  for (int i = 0; i < 8; ++i) (*b)[at + static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
}

inline SystemDateTime Time(const std::vector<uint8_t>& b, size_t at) {
  return SystemDateTime{I32(b, at), I32(b, at + 4), I32(b, at + 8), I32(b, at + 12),
                        I32(b, at + 16), I32(b, at + 20), I32(b, at + 24)};
}

}  // namespace seqtest
