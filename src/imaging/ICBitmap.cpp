/*
 * Keeps one packed bitmap in memory and moves pixels between it, image windows, image records and
 * .bmp files. Each object owns its dib_ block, freed by the destructor or replaced by a successful
 * LoadBmp. Rows are stored bottom-up, and PictureRow turns a row counted from the top into its
 * stored address; DrawLine instead counts from the first stored row. The factory functions at the
 * end wrap the constructors, whose failure shows only as a null dib_, and hand ownership to the
 * caller.
 */
#include "imaging/ICBitmap.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/FenetreLog.h"
#include "imaging/PackedDib.h"
#include "imaging/VN_OBJET2.h"
#include "imaging/VnImageLog.h"

// .bmp file: a 14-byte file header, then the packed bitmap (PackedDib.h) as it stands:
//   0  u16  "BM"
//   2  u32  file size = 14 + info header size + palette bytes + image size
//   6  u16  0
//   8  u16  0
//  10  u32  offset of the pixel rows = 14 + info header size + palette bytes
// Rows in files are padded to 4 bytes; files written here have widths that are a multiple of 4.
namespace {

constexpr int kFileHeaderSize = 14;

void WriteU32(unsigned char* p, uint32_t v) {
  // Written byte by byte, lowest first, so the file layout does not depend on the host's byte
  // order.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint32_t ReadU32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Succeeds with an empty vector for an empty file. The file is closed on failure too, and a size
// above INT_MAX / 2 is refused before any memory is taken.
bool ReadWholeFile(const char* path, std::vector<unsigned char>* bytes) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  bool ok = std::fseek(file, 0, SEEK_END) == 0;
  const long size = ok ? std::ftell(file) : -1;
  ok = ok && size >= 0 && size <= INT_MAX / 2 && std::fseek(file, 0, SEEK_SET) == 0;
  if (ok) {
    bytes->resize(static_cast<size_t>(size));
    ok = size == 0 || std::fread(bytes->data(), 1, bytes->size(), file) == bytes->size();
  }
  std::fclose(file);
  return ok;
}

int ClampByte(long long v) { return v < 0 ? 0 : (v > 255 ? 255 : static_cast<int>(v)); }

}  // namespace

ICBitmap::ICBitmap() : dib_(CreateDIB(0, 0, 8)) {}

ICBitmap::ICBitmap(int height, int width, int bitCount, const unsigned char* pixels)
    : dib_(CreateDIBFromPixels(height, width, bitCount, pixels)) {}

ICBitmap::ICBitmap(const VN_OBJET2* record, int top, int left, int rows, int columns)
    : dib_(ExtractDIB(record, top, left, rows, columns)) {}

ICBitmap::~ICBitmap() { FreeDIB(dib_); }

// With a height of 100, picture row 0 is stored row 99. Nothing is checked here: callers need a
// bitmap and a row within 0 to height - 1.
unsigned char* ICBitmap::PictureRow(int pictureRow) {
  const DibHeader h = ReadDibHeader(dib_);
  return DIBBits(dib_) + static_cast<size_t>(h.height - 1 - pictureRow) * DIBRowBytes(h.width, h.bitCount);
}

// Copies a window into an 8-bit bitmap from picture row firstPictureRow and column columnOffset.
template <typename T, typename Convert>
int ICBitmap::PutWindow(CFenetre<T>* window, int firstPictureRow, int columnOffset, Convert convert) {
  if (window == nullptr || dib_ == nullptr || GetBitCount() != 8) return 0;
  const int rows = window->GetNbRows();
  const int columns = window->GetNbCols();
  T** table = window->GetRows();
  if (rows <= 0 || columns <= 0 || table == nullptr) return 0;
  // The sums are widened to 64 bits so that a large offset cannot wrap and pass. All checks
  // precede the first write, so a refused window leaves the bitmap unchanged.
  if (firstPictureRow < 0 || columnOffset < 0 || static_cast<long long>(firstPictureRow) + rows > GetHeight() ||
      static_cast<long long>(columnOffset) + columns > GetWidth()) {
    return 0;
  }
  for (int k = 0; k < rows; ++k) {
    unsigned char* out = PictureRow(firstPictureRow + k) + columnOffset;
    for (int j = 0; j < columns; ++j) out[j] = static_cast<unsigned char>(convert(table[k][j]));
  }
  return 1;
}

// The window is placed at the bottom left: 30 rows in a height of 100 fill picture rows 70 to 99.
// A window taller than the bitmap gives a negative first row, which PutWindow refuses.
int ICBitmap::PutCFenetreUChar(CFenetre<unsigned char>& matrix) {
  return PutWindow(&matrix, GetHeight() - matrix.GetNbRows(), 0, [](unsigned char v) { return v; });
}

// Keeps the low byte instead of clamping: 300 becomes 44 and -1 becomes 255. PutICFenetreInt
// clamps such values.
int ICBitmap::PutCFenetreInt(CFenetre<int>& matrix) {
  return PutWindow(&matrix, GetHeight() - matrix.GetNbRows(), 0, [](int v) { return v & 0xFF; });
}

int ICBitmap::PutCFenetreFloat(CFenetre<float>& matrix) {
  return PutWindow(&matrix, GetHeight() - matrix.GetNbRows(), 0, [](float v) {
    if (!(v > 0.0f)) return 0;  // negatives and NaN
    // The cap comes before the cast because converting a float beyond the range of int is
    // undefined. Fractions are cut: 254.9 gives 254.
    return v >= 255.0f ? 255 : static_cast<int>(v);
  });
}

int ICBitmap::GetCFenetreFloat(CFenetre<float>&) {
  FenetreLog::Diagnostic("ICBitmap::GetCFenetreFloat(CFenetreFloat &fc) => NOT IMPLEMENTED");
  return 0;
}

// rowOffset counts up from the bottom edge: height 100, 30 rows and an offset of 10 start at
// picture row 60. The null test must come first, since the row count is read to work out that
// position.
int ICBitmap::PutICFenetreInt(CFenetre<int>* window, int rowOffset, int columnOffset) {
  if (window == nullptr) return 0;
  return PutWindow(window, GetHeight() - window->GetNbRows() - rowOffset, columnOffset,
                   [](int v) { return ClampByte(v); });
}

// Unlike the int and unsigned char versions, rowOffset counts down from the top here.
int ICBitmap::PutICFenetreFixed(CFenetre<Fixed_t>* window, int rowOffset, int columnOffset) {
  return PutWindow(window, rowOffset, columnOffset, [](Fixed_t v) {
    // 0x40000 is 256 << 10, the first raw value whose whole part exceeds 255. Below it the shift
    // drops the fraction, so 255.9 gives 255.
    if (v.Raw() >= 0x40000) return 255;
    return v.Raw() < 0 ? 0 : static_cast<int>(v.Raw() >> 10);
  });
}

int ICBitmap::PutICFenetreUChar(CFenetre<unsigned char>* window, int rowOffset, int columnOffset) {
  if (window == nullptr) return 0;
  return PutWindow(window, GetHeight() - window->GetNbRows() - rowOffset, columnOffset,
                   [](unsigned char v) { return v; });
}

int ICBitmap::FromObjet(const VN_OBJET2* record, int colour) {
  const int bpp = ObjetBytesPerPixel(record);
  if (dib_ == nullptr || (bpp != 1 && bpp != 3)) return 0;
  // A colour copy needs 24 bits and a grey one 8; the bitmap is not converted to suit the record.
  if (GetBitCount() != (colour ? 24 : 8)) return 0;
  VN_OBJET2* converted = colour ? ConvertImageToRGB(record) : ConvertImageToBW(record);
  if (converted == nullptr) return 0;
  // The bitmap stores blue first, as DrawLine writes it, so red and blue are exchanged when the
  // converted record's swapped is 0.
  if (colour && converted->swapped == 0) SwapRedBlue(converted);
  int result = 0;
  // A bitmap smaller than the record would lose pixels: refused rather than reported as done.
  if (converted->height <= GetHeight() && converted->width <= GetWidth()) {
    const size_t rowBytes = static_cast<size_t>(converted->width) * (colour ? 3 : 1);
    // The record lands in the top left corner and pixels outside it keep their values. Source rows
    // are contiguous, while PictureRow accounts for the bitmap's padding.
    for (int i = 0; i < converted->height; ++i) std::memcpy(PictureRow(i), ObjetData(converted) + i * rowBytes, rowBytes);
    result = 1;
  }
  FreeObjet(&converted);
  return result;
}

// Steps one pixel at a time along the longer axis and moves on the shorter one whenever the
// accumulated error reaches the longer length. From (0,0) to (2,5) the columns lead, the error
// starts at 2, and the points are (0,0), (0,1), (1,2), (1,3), (2,4), (2,5). Both ends are drawn,
// and equal ends give one point.
void ICBitmap::DrawLine(int row0, int column0, int row1, int column1, BitmapColour colour) {
  if (dib_ == nullptr || GetBitCount() < 24) return;  // 3 bytes per point would overrun 8-bit rows
  const int height = GetHeight();
  const int width = GetWidth();
  const size_t rowBytes = static_cast<size_t>(DIBRowBytes(width, 24));
  unsigned char* bits = DIBBits(dib_);
  // Widened first, as the difference of two ints may not fit an int.
  const long long dRow = std::llabs(static_cast<long long>(row1) - row0);
  const long long dColumn = std::llabs(static_cast<long long>(column1) - column0);
  const int rowStep = row1 >= row0 ? 1 : -1;
  const int columnStep = column1 >= column0 ? 1 : -1;
  const bool rowsLead = dRow >= dColumn;
  const long long major = rowsLead ? dRow : dColumn;
  const long long minor = rowsLead ? dColumn : dRow;
  long long error = major / 2;
  long long row = row0;
  long long column = column0;
  for (long long n = 0; n <= major; ++n) {
    // Clipping is per point, so a line may start or end outside the bitmap. The error still
    // advances for hidden points, which keeps the visible part on the same path.
    if (row >= 0 && row < height && column >= 0 && column < width) {
      unsigned char* p = bits + static_cast<size_t>(row) * rowBytes + static_cast<size_t>(column) * 3;
      p[0] = colour.blue;
      p[1] = colour.green;
      p[2] = colour.red;
    }
    // Leaves before the step past the end point.
    if (n == major) break;
    error += minor;
    if (error >= major) {
      error -= major;
      if (rowsLead) column += columnStep; else row += rowStep;
    }
    if (rowsLead) row += rowStep; else column += columnStep;
  }
}

void ICBitmap::DrawLineChecked(int row0, int column0, int row1, int column1, BitmapColour colour) {
  if (GetBitCount() >= 24) DrawLine(row0, column0, row1, column1, colour);
}

// Three lines from one corner: a 30-pixel diagonal and two 5-pixel arms. As DrawLine counts rows
// from the bottom, the diagonal rises to the right.
void ICBitmap::DrawMark(int row, int column) {
  if (GetBitCount() < 24) return;
  const BitmapColour red{255, 0, 0};
  DrawLine(row, column, row + 30, column + 30, red);
  DrawLine(row, column, row + 5, column, red);
  DrawLine(row, column, row, column + 5, red);
}

// Returns a new record with the top row first and no row padding; the caller must free it. Null
// means there is no bitmap or the allocation failed.
VN_OBJET2* ICBitmap::ToObjet() {
  if (dib_ == nullptr) return nullptr;
  const DibHeader h = ReadDibHeader(dib_);
  const int bpp = h.bitCount / 8;
  VN_OBJET2* record = AllocateImage(h.height, h.width, bpp, 0);
  if (record == nullptr) return nullptr;
  const size_t rowBytes = static_cast<size_t>(h.width) * bpp;
  for (int i = 0; i < h.height; ++i) std::memcpy(ObjetData(record) + i * rowBytes, PictureRow(i), rowBytes);
  return record;
}

int ICBitmap::LoadBmp(const char* path) {
  std::vector<unsigned char> file;
  if (path == nullptr || !ReadWholeFile(path, &file)) return 0;
  // The size test comes first so that the signature, offset and info header reads below stay
  // inside the buffer.
  if (file.size() < static_cast<size_t>(kFileHeaderSize) + kDibHeaderSize || file[0] != 'B' || file[1] != 'M') return 0;
  const DibHeader h = ReadDibHeader(file.data() + kFileHeaderSize);
  const uint32_t offset = ReadU32(file.data() + 10);
  // Only uncompressed 8-bit and 24-bit files with a positive height are taken, so the rows are
  // bottom-up like those in memory.
  if (h.headerSize < kDibHeaderSize || (h.bitCount != 8 && h.bitCount != 24) || h.compression != 0 ||
      h.width <= 0 || h.height <= 0) {
    return 0;
  }
  // The rows, padded to 4 bytes in the file, must lie inside it after the headers.
  if (DIBRowBytes(RoundUp4(h.width), h.bitCount) < 0) return 0;
  const size_t stride = static_cast<size_t>(DIBRowBytes(h.width, h.bitCount));
  const unsigned long long need = static_cast<unsigned long long>(stride) * static_cast<unsigned long long>(h.height);
  // offset is compared with the file size before the subtraction, which would otherwise wrap to a
  // huge unsigned value.
  if (offset < kFileHeaderSize + h.headerSize || offset > file.size() || need > file.size() - offset) return 0;
  // The width is rounded up to a multiple of 4, and GetWidth reports the rounded value. An 8-bit
  // file 5 pixels wide becomes 8 wide, with the 3 extra columns left as ClearDIBBits set them.
  unsigned char* loaded = CreateDIB(h.height, RoundUp4(h.width), h.bitCount);
  if (loaded == nullptr) return 0;
  ClearDIBBits(loaded);
  const size_t targetStride = static_cast<size_t>(DIBRowBytes(RoundUp4(h.width), h.bitCount));
  const size_t rowBytes = static_cast<size_t>(h.width) * (h.bitCount / 8);
  // Source and target rows differ in length when the width was rounded, so each row is copied by
  // its own stride and only its real pixels are taken.
  for (int r = 0; r < h.height; ++r)
    std::memcpy(DIBBits(loaded) + r * targetStride, file.data() + offset + r * stride, rowBytes);
  // The old bitmap goes only once the new one is filled, so a failed load keeps the previous
  // picture.
  FreeDIB(dib_);
  dib_ = loaded;
  return 1;
}

// Opening for writing empties an existing file at once, so a later failure does not bring back the
// old contents. Without a bitmap only the file header is written and the result is 0.
int ICBitmap::SaveBmp(const char* path) {
  if (path == nullptr) return 0;
  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return 0;
  const uint32_t total = dib_ != nullptr ? static_cast<uint32_t>(DIBTotalSize(dib_)) : 0;
  const uint32_t offset = dib_ != nullptr ? static_cast<uint32_t>(DIBBitsOffset(dib_)) : 0;
  // The remaining bytes start at zero, which supplies the two zero fields at 6 and 8.
  unsigned char header[kFileHeaderSize] = {'B', 'M'};
  WriteU32(header + 2, kFileHeaderSize + total);
  WriteU32(header + 10, kFileHeaderSize + offset);
  bool ok = std::fwrite(header, 1, sizeof header, file) == sizeof header;
  if (dib_ != nullptr) ok = ok && std::fwrite(dib_, 1, total, file) == total;
  // fclose is called first in the expression so that it runs even after a failed write; it also
  // reports errors in flushing buffered data.
  ok = std::fclose(file) == 0 && ok;
  return ok && dib_ != nullptr ? 1 : 0;
}

int ICBitmap::GetWidth() { return dib_ != nullptr ? ReadDibHeader(dib_).width : 0; }

int ICBitmap::GetHeight() { return dib_ != nullptr ? ReadDibHeader(dib_).height : 0; }

int ICBitmap::GetBitCount() { return dib_ != nullptr ? ReadDibHeader(dib_).bitCount : 0; }

int ICBitmap::GetTotalSize() { return DIBTotalSize(dib_); }

int ICBitmap::GetBitsOffset() { return DIBBitsOffset(dib_); }

// The object keeps ownership: the pointer dies with it or at the next successful LoadBmp.
unsigned char* ICBitmap::GetDIB() { return dib_; }

void FreeBitmap(ICBitmap* bitmap) { delete bitmap; }

namespace {
// Takes over the new object and returns it only if it holds a bitmap. Otherwise it deletes the
// object, records the failure text and returns null; deleting a null pointer does nothing.
ICBitmap* Created(ICBitmap* bitmap, const char* failure) {
  if (bitmap != nullptr && bitmap->GetDIB() != nullptr) return bitmap;
  delete bitmap;
  VnImageLog::Record(VnImageLog::kSystemException, failure);
  return nullptr;
}
}  // namespace

ICBitmap* CBITMAP_CreateEmptyBitmap() {
  return Created(new (std::nothrow) ICBitmap(), "CBitmap.CBITMAP_CreateEmptyBitmap");
}

ICBitmap* CBITMAP_CreateBitmap(int height, int width, int bitCount, const unsigned char* pixels) {
  return Created(new (std::nothrow) ICBitmap(height, width, bitCount, pixels), "CBitmap.CBITMAP_CreateBitmap");
}

ICBitmap* CBITMAP_ExtractBitmap(const VN_OBJET2* record, int top, int left, int rows, int columns) {
  return Created(new (std::nothrow) ICBitmap(record, top, left, rows, columns), "CBitmap.CBITMAP_ExtractBitmap");
}

// The local bitmap is freed on return, while the record from ToObjet belongs to the caller. Its
// width is the one LoadBmp rounded up.
VN_OBJET2* VN_CreateFromBitmap(const char* path) {
  ICBitmap bitmap;
  if (bitmap.LoadBmp(path) != 1) return nullptr;
  return bitmap.ToObjet();
}
