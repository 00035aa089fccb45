/*
 * Gives image windows checked pixel access, a raw file form and C-style creation and destruction.
 * SaveRaw and LoadRaw go through the same byte and element helpers, so a window comes back bit for
 * bit, and the type code in the header keeps a file from loading into a window of another pixel
 * type. The create functions build the object first and size it through init, turning an exception
 * into a log entry and null. The class is instantiated at the end of the member definitions for
 * four pixel types.
 */
#include "imaging/ICFenetre.h"

#include <cstdio>
#include <cstring>
#include <type_traits>
#include <vector>

#include "imaging/FenetreLog.h"
#include "imaging/ImagingError.h"

// Raw window file (little-endian, no padding; written and read only here):
//   0  u32  magic 0x001D2CC4
//   4  u32  type code: 0 unsigned char, 1 int, 2 float, 4 Fixed_t
//   8  i32  rows
//  12  i32  cols
//  16       rows x cols elements row by row, row padding not written: 1 byte for unsigned char,
//           4 bytes (little-endian integer, IEEE single or raw Fixed_t) for the others
namespace {

constexpr uint32_t kRawMagic = 0x001D2CC4;
constexpr size_t kRawHeaderSize = 16;

// Shifting fixes the byte order whatever the machine: 0x001D2CC4 is stored as C4 2C 1D 00.
void PutU32(unsigned char* out, uint32_t v) {
  out[0] = static_cast<unsigned char>(v);
  out[1] = static_cast<unsigned char>(v >> 8);
  out[2] = static_cast<unsigned char>(v >> 16);
  out[3] = static_cast<unsigned char>(v >> 24);
}

// Each byte is widened to uint32_t before its shift; as a plain int, a top byte of 0x80 or more
// would be shifted into the sign bit.
uint32_t GetU32(const unsigned char* in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16 |
         static_cast<uint32_t>(in[3]) << 24;
}

// Carries an element's exact bit pattern, not its numeric value: an int of -1 becomes 0xFFFFFFFF,
// and a float keeps its sign of zero and NaN bits.
template <typename T>
uint32_t ElementBits(T v) {
  if constexpr (sizeof(T) == 1) {
    return v;
  } else if constexpr (std::is_same_v<T, Fixed_t>) {
    return static_cast<uint32_t>(v.Raw());
  } else {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return bits;
  }
}

// Exact inverse of ElementBits; the two must change together or saved windows no longer read back
// unchanged.
template <typename T>
T ElementFromBits(uint32_t bits) {
  if constexpr (sizeof(T) == 1) {
    return static_cast<T>(bits);
  } else if constexpr (std::is_same_v<T, Fixed_t>) {
    return Fixed_t(static_cast<int32_t>(bits));
  } else {
    T v;
    std::memcpy(&v, &bits, 4);
    return v;
  }
}

}  // namespace

// The unsigned parameters let one comparison per axis catch both ends: an index of -1 arrives as
// 4294967295 and is refused. The throw comes before the row table is touched.
template <typename T>
T* ICFenetre<T>::GetPixelPtr(unsigned row, unsigned col) {
  if (row >= static_cast<unsigned>(this->m_nbRows) || col >= static_cast<unsigned>(this->m_nbCols)) {
    throw ImagingError(ImagingError::Kind::kAccess, "Acces Error");
  }
  return &this->m_rows[row][col];
}

template <typename T>
T ICFenetre<T>::GetPixel(unsigned row, unsigned col) {
  return *GetPixelPtr(row, col);
}

template <typename T>
int ICFenetre<T>::SaveRaw(const char* path) {
  if (path == nullptr) return 0;
  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return 0;
  constexpr size_t kSize = sizeof(T) == 1 ? 1 : 4;
  // The whole file is assembled in memory and written in one call. A 3 x 5 window takes 16 + 15 =
  // 31 bytes for unsigned char and 16 + 60 = 76 for int.
  std::vector<unsigned char> bytes(kRawHeaderSize + static_cast<size_t>(this->m_nbRows) * this->m_nbCols * kSize);
  PutU32(&bytes[0], kRawMagic);
  PutU32(&bytes[4], FenetrePixel<T>::kRawCode);
  PutU32(&bytes[8], static_cast<uint32_t>(this->m_nbRows));
  PutU32(&bytes[12], static_cast<uint32_t>(this->m_nbCols));
  unsigned char* out = bytes.data() + kRawHeaderSize;
  for (int r = 0; r < this->m_nbRows; ++r) {
    for (int c = 0; c < this->m_nbCols; ++c) {
      const uint32_t bits = ElementBits(At(r, c));
      if (kSize == 1) {
        *out++ = static_cast<unsigned char>(bits);
      } else {
        PutU32(out, bits);
        out += 4;
      }
    }
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Closed in its own statement so that a short write still releases the file; fclose can also
  // report a failure to flush buffered data.
  const bool closed = std::fclose(file) == 0;
  return written && closed ? 1 : 0;
}

// A short, oversized or malformed file fails with 0 and leaves the window as it was.
template <typename T>
int ICFenetre<T>::LoadRaw(const char* path) {
  if (path == nullptr) return 0;
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return 0;
  unsigned char header[kRawHeaderSize];
  // The length test runs first, so the header bytes are examined only when all 16 were read.
  if (std::fread(header, 1, kRawHeaderSize, file) != kRawHeaderSize || GetU32(header) != kRawMagic ||
      GetU32(header + 4) != static_cast<uint32_t>(FenetrePixel<T>::kRawCode)) {
    std::fclose(file);
    return 0;
  }
  const int32_t rows = static_cast<int32_t>(GetU32(header + 8));
  const int32_t cols = static_cast<int32_t>(GetU32(header + 12));
  constexpr size_t kSize = sizeof(T) == 1 ? 1 : 4;
  long remaining = -1;
  const long start = std::ftell(file);
  if (start >= 0 && std::fseek(file, 0, SEEK_END) == 0) {
    remaining = std::ftell(file) - start;
    std::fseek(file, start, SEEK_SET);
  }
  // Negative sizes count as 0 before widening. Even two sizes of 2147483647 at 4 bytes each stay
  // below 2 to the power 64, so the product cannot wrap.
  const uint64_t need = static_cast<uint64_t>(rows > 0 ? rows : 0) * static_cast<uint64_t>(cols > 0 ? cols : 0) * kSize;
  // Comparing with the bytes really left in the file keeps a damaged header from causing a huge
  // allocation below.
  if (rows <= 0 || cols <= 0 || remaining < 0 || static_cast<uint64_t>(remaining) < need) {
    std::fclose(file);
    return 0;
  }
  std::vector<unsigned char> bytes(need);
  const bool complete = std::fread(bytes.data(), 1, need, file) == need;
  std::fclose(file);
  if (!complete) return 0;
  // Each return of 0 comes before this line, so the window is resized only once the full payload
  // is in memory.
  this->init(rows, cols);
  const unsigned char* in = bytes.data();
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      At(r, c) = ElementFromBits<T>(kSize == 1 ? *in : GetU32(in));
      in += kSize;
    }
  }
  return 1;
}

template class ICFenetre<unsigned char>;
template class ICFenetre<int>;
template class ICFenetre<float>;
template class ICFenetre<Fixed_t>;

namespace {

// The pointer is declared outside the try so that the handler can free a window whose init threw;
// if new itself threw, it is still null and delete does nothing.
template <typename T>
ICFenetre<T>* CreateWindow(int rows, int cols, const char* name) {
  ICFenetre<T>* window = nullptr;
  try {
    window = new ICFenetre<T>();
    window->init(rows, cols);
    return window;
  } catch (...) {
    delete window;
    FenetreLog::Error(name);
    return nullptr;
  }
}

// The cast finds the ICFenetre behind the interface pointer. An object of another class is not
// deleted, only logged.
template <typename T>
int CloseWindow(CFenetre<T>* window, const char* name) {
  if (window == nullptr) return 0;
  try {
    ICFenetre<T>* owned = dynamic_cast<ICFenetre<T>*>(window);
    if (owned == nullptr) throw ImagingError(ImagingError::Kind::kBadInput, "not a window of this family");
    delete owned;
  } catch (...) {
    FenetreLog::Error(name);
  }
  return 0;
}

}  // namespace

ICFenetre<unsigned char>* CFENETREUCHAR_Create(int rows, int cols) {
  return CreateWindow<unsigned char>(rows, cols, "CFENETREUCHAR_Create");
}
ICFenetre<int>* CFENETREINT_Create(int rows, int cols) { return CreateWindow<int>(rows, cols, "CFENETREINT_Create"); }
ICFenetre<Fixed_t>* CFENETREFRACT16_Create(int rows, int cols) {
  return CreateWindow<Fixed_t>(rows, cols, "CFENETREFRACT16_Create");
}
int CFENETREUCHAR_Close(CFenetre<unsigned char>* window) { return CloseWindow(window, "CFENETREUCHAR_Close"); }
int CFENETREINT_Close(CFenetre<int>* window) { return CloseWindow(window, "CFENETREINT_Close"); }
int CFENETREFRACT16_Close(CFenetre<Fixed_t>* window) { return CloseWindow(window, "CFENETREFRACT16_Close"); }
