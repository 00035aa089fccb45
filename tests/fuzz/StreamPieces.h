// Cuts a fuzz input into the reads a stream parser would see: the first byte seeds the piece lengths (1 to 64
// bytes), so the same bytes are tried split across reads at many places.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

inline void FuzzCheck(bool condition) {
  if (!condition) std::abort();
}

inline std::vector<std::string> StreamPieces(const uint8_t* data, size_t size) {
  std::vector<std::string> pieces;
  if (size == 0) return pieces;
  uint32_t seed = data[0] * 2654435761u + 1;
  for (size_t at = 1; at < size;) {
    seed = seed * 1103515245u + 12345u;
    size_t length = 1 + (seed >> 16) % 64;
    if (length > size - at) length = size - at;
    pieces.emplace_back(reinterpret_cast<const char*>(data) + at, length);
    at += length;
  }
  return pieces;
}

// The input without its first (seed) byte.
inline std::string StreamBytes(const uint8_t* data, size_t size) {
  return size == 0 ? std::string() : std::string(reinterpret_cast<const char*>(data) + 1, size - 1);
}
