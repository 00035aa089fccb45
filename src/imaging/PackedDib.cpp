/*
 * Builds and reads packed bitmaps, where header, palette and pixel rows lie in one block, and
 * converts them to and from image records. Bitmap rows are stored bottom row first, while raw
 * records and plain pixel arrays start at the top, so copies between the two reverse the row
 * order. A bitmap's layout is worked out from its own header on each call, which is why the
 * conversions from a bitmap begin with IsDIBUsable. Bitmaps returned here come from AllocMemory,
 * belong to the caller and are released with FreeDIB.
 */
#include "imaging/PackedDib.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "foundation/Portability.h"
#include "imaging/VN_OBJET2.h"
#include "imaging/VnImageLog.h"

namespace {

uint32_t ReadU32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

uint16_t ReadU16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void WriteU32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void WriteU16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

// The palette size implied by the bit depth when the header gives no colour count. The default of
// 0 covers 24-bit images, which have no palette.
int StandardColourCount(int bitCount) {
  switch (bitCount) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
  }
}

// Image size in bytes of height rows, or -1 when it does not fit an int.
long long ImageBytes(int height, int width, int bitCount) {
  const int rowBytes = DIBRowBytes(width, bitCount);
  if (height < 0 || width < 0 || rowBytes < 0) return -1;
  const long long bytes = static_cast<long long>(height) * rowBytes;
  // Stopping at half of INT_MAX leaves room to add the header and palette and still have a total
  // that fits an int.
  return bytes > INT_MAX / 2 ? -1 : bytes;
}

// The header (and grey palette for 8-bit) of a bitmap, written into block.
void FillHeader(unsigned char* block, int height, int width, int bitCount) {
  // The fields not set below, compression and the two resolutions, stay zero.
  DibHeader header{};
  header.headerSize = kDibHeaderSize;
  header.width = width;
  header.height = height;
  header.planes = 1;
  header.bitCount = static_cast<uint16_t>(bitCount);
  header.imageSize = static_cast<uint32_t>(ImageBytes(height, width, bitCount));
  // This count must agree with the palette bytes the callers allocate: DIBPaletteSize turns 256
  // into 1024, and DIBBits finds the pixels from that.
  header.coloursUsed = bitCount == 24 ? 0 : 256;
  header.coloursImportant = header.coloursUsed;
  WriteDibHeader(header, block);
  if (bitCount != 24) {
    unsigned char* palette = block + kDibHeaderSize;
    for (int i = 0; i < 256; ++i, palette += 4) {
      palette[0] = palette[1] = palette[2] = static_cast<unsigned char>(i);
      palette[3] = 0;
    }
  }
}

unsigned char* CopyBlock(const unsigned char* bitmap, size_t size) {
  unsigned char* copy = static_cast<unsigned char*>(AllocMemory(size));
  if (copy != nullptr) std::memcpy(copy, bitmap, size);
  return copy;
}

// Bytes per pixel of a raw 1- or 3-byte record with pixels, else 0.
int GreyOrColour(const VN_OBJET2* record) {
  // The kind is tested first, so a record holding a packed bitmap gives 0 even when its pixels are
  // grey or colour.
  if (record == nullptr || record->kind != VN_OBJET_RAW) return 0;
  const int bpp = ObjetBytesPerPixel(record);
  return bpp == 1 || bpp == 3 ? bpp : 0;
}

}  // namespace

DibHeader ReadDibHeader(const unsigned char* p) {
  // A null pointer yields a header of zeros, which has no size and no bit depth.
  DibHeader h{};
  if (p == nullptr) return h;
  h.headerSize = ReadU32(p);
  h.width = static_cast<int32_t>(ReadU32(p + 4));
  h.height = static_cast<int32_t>(ReadU32(p + 8));
  h.planes = ReadU16(p + 12);
  h.bitCount = ReadU16(p + 14);
  h.compression = ReadU32(p + 16);
  h.imageSize = ReadU32(p + 20);
  h.xResolution = static_cast<int32_t>(ReadU32(p + 24));
  h.yResolution = static_cast<int32_t>(ReadU32(p + 28));
  h.coloursUsed = ReadU32(p + 32);
  h.coloursImportant = ReadU32(p + 36);
  return h;
}

void WriteDibHeader(const DibHeader& h, unsigned char* p) {
  WriteU32(p, h.headerSize);
  WriteU32(p + 4, static_cast<uint32_t>(h.width));
  WriteU32(p + 8, static_cast<uint32_t>(h.height));
  WriteU16(p + 12, h.planes);
  WriteU16(p + 14, h.bitCount);
  WriteU32(p + 16, h.compression);
  WriteU32(p + 20, h.imageSize);
  WriteU32(p + 24, static_cast<uint32_t>(h.xResolution));
  WriteU32(p + 28, static_cast<uint32_t>(h.yResolution));
  WriteU32(p + 32, h.coloursUsed);
  WriteU32(p + 36, h.coloursImportant);
}

// -1 when the rounded width would not fit an int.
int RoundUp4(int n) { return n <= 0 ? 0 : (n > INT_MAX - 3 ? -1 : (n + 3) / 4 * 4); }

int DIBRowBytes(int width, int bitCount) {
  // Rows are padded to whole 32-bit units. A 24-bit row of 5 pixels has 120 bits: (120 + 31) / 32
  // * 4 = 16 bytes, of which 15 hold pixels.
  const long long bytes = (static_cast<long long>(width) * bitCount + 31) / 32 * 4;
  return bytes > INT_MAX ? -1 : static_cast<int>(bytes);  // -1: no such row
}

// Allocates only the header and palette, although imageSize already describes the full image.
// PackDIB can later join such a header with its pixels.
unsigned char* CreateDIBHeader(int height, int width, int bitCount) {
  if (ImageBytes(height, width, bitCount) < 0 || bitCount <= 0) return nullptr;
  const size_t size = kDibHeaderSize + (bitCount == 24 ? 0 : 1024);
  unsigned char* block = static_cast<unsigned char*>(AllocMemory(size));
  if (block != nullptr) FillHeader(block, height, width, bitCount);
  return block;
}

// Only the header and palette are filled in here. The functions in this file that call it clear
// the pixel area themselves.
unsigned char* CreateDIB(int height, int width, int bitCount) {
  if (bitCount != 8 && bitCount != 24) return nullptr;
  const long long image = ImageBytes(height, width, bitCount);
  if (image < 0) return nullptr;
  const size_t size = kDibHeaderSize + (bitCount == 24 ? 0 : 1024) + static_cast<size_t>(image);
  unsigned char* block = static_cast<unsigned char*>(AllocMemory(size));
  if (block != nullptr) FillHeader(block, height, width, bitCount);
  return block;
}

unsigned char* CreateDIBFromPixels(int height, int width, int bitCount, const unsigned char* pixels) {
  // The header gets the rounded width, so 5 columns become a bitmap 8 wide with 3 zero columns at
  // the right. A width too large to round arrives as -1 and CreateDIB refuses it.
  unsigned char* bitmap = CreateDIB(height, RoundUp4(width), bitCount);
  if (bitmap == nullptr) return nullptr;
  // The rows are RoundUp4(width) wide: clear first so that no byte of the padding is left uninitialised.
  ClearDIBBits(bitmap);
  if (pixels != nullptr) SetDIBBitsChecked(bitmap, height, width, bitCount, pixels);
  return bitmap;
}

int SetDIBBits(unsigned char* bitmap, int rows, int columns, int bitCount, const unsigned char* pixels) {
  // Writing more rows or columns than the bitmap holds would run past its block: always checked.
  return SetDIBBitsChecked(bitmap, rows, columns, bitCount, pixels);
}

// Copies tightly packed rows, top row first, into the upper left part of a bitmap. The bit depth
// must match the header. Returns 1 on success and 0 on refusal; zero rows or columns copy nothing
// and still return 1.
int SetDIBBitsChecked(unsigned char* bitmap, int rows, int columns, int bitCount, const unsigned char* pixels) {
  if (bitmap == nullptr || pixels == nullptr || rows < 0 || columns < 0) return 0;
  const DibHeader h = ReadDibHeader(bitmap);
  if (h.bitCount != bitCount || (bitCount != 8 && bitCount != 24)) return 0;
  // Since rows and columns are not negative here, this also refuses a header with a negative
  // height or width.
  if (rows > h.height || columns > h.width) return 0;
  const size_t rowBytes = static_cast<size_t>(DIBRowBytes(h.width, bitCount));
  const size_t sourceRow = static_cast<size_t>(columns) * (bitCount / 8);
  unsigned char* bits = DIBBits(bitmap);
  // Source row 0 goes to the last stored row. With a height of 4 and 2 rows given, they land in
  // stored rows 3 and 2, and the others keep their content.
  for (int i = 0; i < rows; ++i) std::memcpy(bits + (h.height - 1 - i) * rowBytes, pixels + i * sourceRow, sourceRow);
  return 1;
}

void ClearDIBBits(unsigned char* bitmap) {
  if (bitmap != nullptr) std::memset(DIBBits(bitmap), 0, DIBImageSize(bitmap));
}

// The header must be followed by its palette, as both are copied in one piece. The pixels must
// already be in stored form, bottom row first with padded rows, and supply imageSize bytes,
// because nothing is rearranged.
unsigned char* PackDIB(const unsigned char* header, const unsigned char* pixels) {
  if (header == nullptr || pixels == nullptr) return nullptr;
  const size_t offset = static_cast<size_t>(DIBBitsOffset(header));
  const size_t image = static_cast<size_t>(DIBImageSize(header));
  unsigned char* bitmap = static_cast<unsigned char*>(AllocMemory(offset + image));
  if (bitmap == nullptr) return nullptr;
  std::memcpy(bitmap, header, offset);
  std::memcpy(bitmap + offset, pixels, image);
  return bitmap;
}

void FreeDIB(unsigned char* bitmap) { std::free(bitmap); }

int DIBColorCount(const unsigned char* bitmap) {
  if (bitmap == nullptr) return 0;
  const DibHeader h = ReadDibHeader(bitmap);
  // A stated colour count takes precedence, capped at 256. With a count of 0 the bit depth
  // decides: 8 bits give 256 colours, 24 bits give none.
  return h.coloursUsed != 0 ? static_cast<int>(h.coloursUsed > 256 ? 256 : h.coloursUsed) : StandardColourCount(h.bitCount);
}

int DIBPaletteSize(const unsigned char* bitmap) { return DIBColorCount(bitmap) * 4; }

int DIBBitsOffset(const unsigned char* bitmap) {
  // The header size is read from the bitmap itself, so a header longer than kDibHeaderSize is
  // skipped in full.
  return bitmap != nullptr ? static_cast<int>(ReadU32(bitmap)) + DIBPaletteSize(bitmap) : 0;
}

unsigned char* DIBBits(unsigned char* bitmap) { return bitmap != nullptr ? bitmap + DIBBitsOffset(bitmap) : nullptr; }

const unsigned char* DIBBits(const unsigned char* bitmap) {
  return bitmap != nullptr ? bitmap + DIBBitsOffset(bitmap) : nullptr;
}

int DIBImageSize(const unsigned char* bitmap) {
  return bitmap != nullptr ? static_cast<int>(ReadDibHeader(bitmap).imageSize) : 0;
}

int DIBTotalSize(const unsigned char* bitmap) { return DIBBitsOffset(bitmap) + DIBImageSize(bitmap); }

bool IsDIBCompressed(const unsigned char* bitmap) {
  return bitmap != nullptr && ReadDibHeader(bitmap).compression != 0;
}

// Accepts uncompressed 8-bit and 24-bit bitmaps whose stated image size covers all padded rows.
// The image size may be larger than needed, and an empty image passes. Only the header is
// examined: a caller that knows the block's length has to compare it with DIBTotalSize, as
// ObjetToDIB does.
bool IsDIBUsable(const unsigned char* bitmap) {
  if (bitmap == nullptr) return false;
  const DibHeader h = ReadDibHeader(bitmap);
  if (h.headerSize != kDibHeaderSize || h.compression != 0 || (h.bitCount != 8 && h.bitCount != 24)) return false;
  if (h.width < 0 || h.height < 0 || h.coloursUsed > 256) return false;
  const long long image = ImageBytes(h.height, h.width, h.bitCount);
  return image >= 0 && h.imageSize >= image && h.imageSize <= static_cast<uint32_t>(INT_MAX / 2);
}

// Makes a raw record with the top row first. Rows keep their padding to 4 bytes, unlike in
// ObjetFromDIB, and the record is allocated with the bitmap's whole image size.
VN_OBJET2* DIBToObjet(const unsigned char* bitmap) {
  if (!IsDIBUsable(bitmap)) return nullptr;
  const DibHeader h = ReadDibHeader(bitmap);
  VN_OBJET2* record = AllocateObjet(static_cast<int>(h.imageSize));
  if (record == nullptr) return nullptr;
  record->kind = VN_OBJET_RAW;
  record->height = h.height;
  record->width = h.width;
  record->reduction = 1;
  const size_t rowBytes = static_cast<size_t>(DIBRowBytes(h.width, h.bitCount));
  const unsigned char* bits = DIBBits(bitmap);
  unsigned char* data = ObjetData(record);
  // The image size may exceed the rows copied below, so clearing first leaves zeros in the rest.
  std::memset(data, 0, h.imageSize);
  for (int i = 0; i < h.height; ++i) std::memcpy(data + i * rowBytes, bits + (h.height - 1 - i) * rowBytes, rowBytes);
  return record;
}

unsigned char* ObjetToDIB(const VN_OBJET2* record) {
  if (record == nullptr) return nullptr;
  if (record->kind == VN_OBJET_BITMAP) {
    const unsigned char* held = ObjetData(record);
    // The order matters: the length must cover a header before IsDIBUsable reads one, and only a
    // usable header gives a total size worth comparing with the record's length.
    if (record->length < kDibHeaderSize || !IsDIBUsable(held) ||
        static_cast<uint32_t>(DIBTotalSize(held)) > record->length) {
      return nullptr;
    }
    // The caller receives its own copy, so freeing it leaves the record intact.
    return CopyBlock(held, static_cast<size_t>(DIBTotalSize(held)));
  }
  const int bpp = GreyOrColour(record);
  if (bpp == 0) return nullptr;
  return CreateDIBFromPixels(record->height, record->width, bpp * 8, ObjetData(record));
}

// A record that already holds a bitmap is duplicated, and a raw one is converted through a
// temporary bitmap. Any other kind gives null.
VN_OBJET2* ObjetToBitmapObjet(const VN_OBJET2* record) {
  if (record == nullptr) return nullptr;
  if (record->kind == VN_OBJET_BITMAP) return VN_DuplicateObjet(record);
  if (record->kind != VN_OBJET_RAW) return nullptr;
  unsigned char* bitmap = ObjetToDIB(record);
  if (bitmap == nullptr) return nullptr;
  VN_OBJET2* result = DIBToBitmapObjet(bitmap);
  // The new record holds its own copy of the bytes, so the temporary bitmap is freed whether or
  // not the conversion succeeded.
  FreeDIB(bitmap);
  if (result == nullptr) return nullptr;
  // DIBToBitmapObjet sets the reduction to 1 and knows nothing of the source record, so reduction
  // and aux are carried over here.
  result->reduction = record->reduction;
  std::memcpy(result->aux, record->aux, sizeof(result->aux));
  return result;
}

VN_OBJET2* DIBToBitmapObjet(const unsigned char* bitmap) {
  if (!IsDIBUsable(bitmap)) return nullptr;
  const int total = DIBTotalSize(bitmap);
  VN_OBJET2* record = AllocateObjet(total);
  if (record == nullptr) return nullptr;
  std::memcpy(ObjetData(record), bitmap, total);
  const DibHeader h = ReadDibHeader(bitmap);
  record->kind = VN_OBJET_BITMAP;
  // The size comes from the bitmap's header, so a raw record 5 wide that passed through ObjetToDIB
  // comes back as 8 wide.
  record->width = h.width;
  record->height = h.height;
  record->reduction = 1;
  return record;
}

// Cuts a rectangle out of a raw record. The rectangle may reach past the record on any side; what
// lies outside stays zero, as do the columns added by rounding the width. With top = -1 the first
// output row is zero and the second holds record row 0.
unsigned char* ExtractDIB(const VN_OBJET2* record, int top, int left, int rows, int columns) {
  const int bpp = GreyOrColour(record);
  if (bpp == 0 || rows <= 0 || columns <= 0) return nullptr;
  const int width = RoundUp4(columns);
  unsigned char* bitmap = CreateDIB(rows, width, bpp * 8);
  if (bitmap == nullptr) return nullptr;
  ClearDIBBits(bitmap);
  const size_t rowBytes = static_cast<size_t>(DIBRowBytes(width, bpp * 8));
  const unsigned char* data = ObjetData(record);
  unsigned char* bits = DIBBits(bitmap);
  for (int i = 0; i < rows; ++i) {
    // The sum is taken in 64 bits so that a large top cannot overflow before the range test.
    const long long r = static_cast<long long>(top) + i;
    if (r < 0 || r >= record->height) continue;
    unsigned char* out = bits + (rows - 1 - i) * rowBytes;
    for (int j = 0; j < columns; ++j) {
      const long long c = static_cast<long long>(left) + j;
      if (c < 0 || c >= record->width) continue;
      std::memcpy(out + static_cast<size_t>(j) * bpp, data + (r * record->width + c) * bpp, bpp);
    }
  }
  return bitmap;
}

// Makes a raw record with tightly packed rows, top row first, so that width * bpp is the distance
// between rows, as ExtractDIB expects. The reduction is set to 0, where DIBToObjet sets 1.
VN_OBJET2* ObjetFromDIB(const unsigned char* bitmap) {
  if (!IsDIBUsable(bitmap)) return nullptr;
  const DibHeader h = ReadDibHeader(bitmap);
  const int bpp = h.bitCount / 8;
  VN_OBJET2* record = AllocateImage(h.height, h.width, bpp, 0);
  if (record == nullptr) return nullptr;
  record->reduction = 0;
  // Rows are read at their stored stride (padded to 4 bytes), so widths that are not a multiple of 4 stay straight.
  const size_t stride = static_cast<size_t>(DIBRowBytes(h.width, h.bitCount));
  const size_t rowBytes = static_cast<size_t>(h.width) * bpp;
  const unsigned char* bits = DIBBits(bitmap);
  unsigned char* data = ObjetData(record);
  // For 24 bits and a width of 5 the reading position moves by 16 bytes per row while 15 are
  // copied, which drops the padding.
  for (int i = 0; i < h.height; ++i) std::memcpy(data + i * rowBytes, bits + (h.height - 1 - i) * stride, rowBytes);
  return record;
}

// Completes the header in place and hands back the same pointer; it takes no lock and copies
// nothing. A size or colour count that is already set is kept.
int LockBitmapInfo(unsigned char* bitmap, unsigned char** out) {
  if (bitmap == nullptr) return 0;
  DibHeader h = ReadDibHeader(bitmap);
  // The 12-byte form of the header has no image size or colour count, so writing those fields
  // would overwrite what follows it.
  if (h.headerSize != 12) {
    if (h.imageSize == 0)
      h.imageSize = static_cast<uint32_t>((static_cast<long long>(h.bitCount) * h.width * h.height + 31) / 32 * 4);
    if (h.coloursUsed == 0) h.coloursUsed = static_cast<uint32_t>(StandardColourCount(h.bitCount));
    WriteDibHeader(h, bitmap);
  }
  if (out != nullptr) *out = bitmap;
  return 1;
}

// Doubles a bitmap in both directions by repeating pixels, so each source pixel becomes a 2 x 2
// block and no new values arise. The source is left unchanged, and the caller frees the result.
unsigned char* VN_BitmapAgrandissementx2(const unsigned char* bitmap) {
  if (!IsDIBUsable(bitmap)) return nullptr;
  const DibHeader h = ReadDibHeader(bitmap);
  // This keeps the doubled sizes within an int; whether the whole image fits is then decided by
  // CreateDIB.
  if (h.width > INT_MAX / 2 || h.height > INT_MAX / 2) return nullptr;
  unsigned char* result = CreateDIB(h.height * 2, h.width * 2, h.bitCount);
  if (result == nullptr) {
    VnImageLog::Record(VnImageLog::kFatalException, "Exception in VN_BitmapAgrandissementx2");
    return nullptr;
  }
  const int bpp = h.bitCount / 8;
  const size_t sourceRow = static_cast<size_t>(DIBRowBytes(h.width, h.bitCount));
  const size_t targetRow = static_cast<size_t>(DIBRowBytes(h.width * 2, h.bitCount));
  const unsigned char* src = DIBBits(bitmap);
  unsigned char* dst = DIBBits(result);
  // The doubled width may still need padding, which the loop does not write.
  std::memset(dst, 0, DIBImageSize(result));
  for (int r = 0; r < h.height * 2; ++r) {
    // Both bitmaps store the bottom row first, so rows are taken in stored order without reversal:
    // target rows 0 and 1 both read source row 0.
    const unsigned char* in = src + (r / 2) * sourceRow;
    unsigned char* out = dst + r * targetRow;
    for (int c = 0; c < h.width * 2; ++c) std::memcpy(out + static_cast<size_t>(c) * bpp, in + (c / 2) * bpp, bpp);
  }
  return result;
}
