/*
 * Builds, stores, copies and transforms image records, each one heap block with its data directly
 * behind the 40-byte header. AllocateObjet makes the block, AllocateImage adds the picture size,
 * and the pixel operations get their results from these or from VN_DuplicateObjet. Comparing total
 * with length tells whether data follows; RawBytesPerPixel builds on that test and derives the
 * pixel size, which the header does not store. Pixel operations start from that value and leave
 * their source unchanged, except the red/blue exchange and FillTestPatternObjet, which write in
 * place.
 */
#include "imaging/VN_OBJET2.h"

#include <climits>
#include <cstring>

#include "foundation/Portability.h"
#include "imaging/VnImageLog.h"

namespace {

// Larger requests to the two default-picture creators are cut to these limits without an error, so
// a caller must read the real size from the record.
constexpr int kMaxDefaultRows = 300;
constexpr int kMaxDefaultColumns = 400;

// height x width x bytesPerPixel when every factor is non-negative and the record stays addressable.
bool ImageLength(int height, int width, int bytesPerPixel, int* length) {
  if (height < 0 || width < 0 || bytesPerPixel <= 0) return false;
  const long long n = static_cast<long long>(height) * width * bytesPerPixel;
  if (n > INT_MAX - VN_OBJET_HEADER_SIZE) return false;
  *length = static_cast<int>(n);
  return true;
}

// A record whose data bytes follow its header (a header-only record has total 40).
bool HasData(const VN_OBJET2* record) {
  // The sum is made in 64 bits: in 32 bits a length near 2^32 would wrap and could match a small
  // total.
  return record != nullptr && record->total == VN_OBJET_HEADER_SIZE + static_cast<uint64_t>(record->length);
}

// Bytes per pixel of a raw record with pixels, else 0.
int RawBytesPerPixel(const VN_OBJET2* record) {
  if (!HasData(record) || record->kind != VN_OBJET_RAW || record->width <= 0 || record->height <= 0) return 0;
  const uint64_t pixels = static_cast<uint64_t>(record->width) * static_cast<uint64_t>(record->height);
  // The data must be a whole number of bytes per pixel: 640 x 480 with length 921600 gives 3,
  // while 921601 gives 0. Results such as 2 or 4 are possible too, so code that needs 1 or 3 must
  // test for them.
  if (record->length == 0 || record->length % pixels != 0) return 0;
  return static_cast<int>(record->length / pixels);
}

// Copies kind, swapped, FourCC, reduction and the aux bytes.
void CopyDescription(const VN_OBJET2* from, VN_OBJET2* to) {
  // Height, width, length and total are left out because they describe the new block and may
  // differ from the source.
  to->kind = from->kind;
  to->swapped = from->swapped;
  std::memcpy(to->fourCC, from->fourCC, sizeof(to->fourCC));
  to->reduction = from->reduction;
  std::memcpy(to->aux, from->aux, sizeof(to->aux));
}

// When memory runs out AllocateObjet has already logged its own event, so this one comes second; a
// size refused by ImageLength logs this one alone.
VN_OBJET2* NewImage(int height, int width, int bytesPerPixel, const char* failure) {
  VN_OBJET2* result = AllocateImage(height, width, bytesPerPixel, 0);
  if (result == nullptr && failure != nullptr) VnImageLog::Record(VnImageLog::kFatalException, failure);
  return result;
}

// Subsampling by rowStep and columnStep, whole pixels.
VN_OBJET2* Reduce(const VN_OBJET2* record, int rowStep, int columnStep, const char* failure) {
  const int bpp = RawBytesPerPixel(record);
  if (bpp == 0 || rowStep <= 0 || columnStep <= 0) return nullptr;
  if (rowStep == 1 && columnStep == 1) return VN_DuplicateObjet(record);
  // A stored header may carry any reduction: one that the step would take past an int is refused.
  const long long reduction = static_cast<long long>(record->reduction) * (rowStep > columnStep ? rowStep : columnStep);
  if (reduction > INT_MAX || reduction < INT_MIN) return nullptr;
  // Division drops the remainder: 10 columns at step 3 give width 3, taken from columns 0, 3 and
  // 6, and column 9 is lost. A step larger than the picture gives an empty record, not null.
  const int height = record->height / rowStep;
  const int width = record->width / columnStep;
  VN_OBJET2* result = NewImage(height, width, bpp, failure);
  if (result == nullptr) return nullptr;
  CopyDescription(record, result);
  // The header has a single reduction for both directions, so the larger step counts: reduction 2
  // with steps 1 and 4 becomes 8.
  result->reduction = static_cast<int>(reduction);
  const unsigned char* src = ObjetData(record);
  unsigned char* dst = ObjetData(result);
  const size_t srcRow = static_cast<size_t>(record->width) * bpp;
  for (int i = 0; i < height; ++i) {
    const unsigned char* s = src + static_cast<size_t>(i) * rowStep * srcRow;
    for (int j = 0; j < width; ++j, dst += bpp) std::memcpy(dst, s + static_cast<size_t>(j) * columnStep * bpp, bpp);
  }
  return result;
}

// Each pixel becomes a factor x factor block, then the 2x2 filter smooths the blocks.
VN_OBJET2* Enlarge(const VN_OBJET2* record, int factor) {
  const int bpp = RawBytesPerPixel(record);
  if (bpp == 0) return nullptr;
  const long long height = static_cast<long long>(record->height) * factor;
  const long long width = static_cast<long long>(record->width) * factor;
  if (height > INT_MAX || width > INT_MAX) return nullptr;
  VN_OBJET2* blocks = NewImage(static_cast<int>(height), static_cast<int>(width), bpp,
                               "Exception in AgrandissementObjet");
  if (blocks == nullptr) return nullptr;
  CopyDescription(record, blocks);
  const unsigned char* src = ObjetData(record);
  unsigned char* dst = ObjetData(blocks);
  for (int i = 0; i < record->height; ++i) {
    const unsigned char* srcRow = src + static_cast<size_t>(i) * record->width * bpp;
    // The first row of a block is built pixel by pixel, then copied below itself factor - 1 times.
    // A one-row grey source 10 30 with factor 2 becomes two rows of 10 10 30 30, and the filter
    // turns the upper one into 10 20 30 30.
    unsigned char* first = dst + static_cast<size_t>(i) * factor * width * bpp;
    for (int j = 0; j < record->width; ++j)
      for (int k = 0; k < factor; ++k) std::memcpy(first + (static_cast<size_t>(j) * factor + k) * bpp, srcRow + j * bpp, bpp);
    for (int k = 1; k < factor; ++k) std::memcpy(first + k * width * bpp, first, width * bpp);
  }
  VN_OBJET2* result = FiltrageObjet_2x2(blocks);
  FreeObjet(&blocks);
  // The filter's copy still carries the source's reduction; enlarging brings the picture nearer to
  // full size, so 4 becomes 2 for factor 2.
  if (result != nullptr) result->reduction = record->reduction / factor;
  return result;
}

// Assembling the value from single bytes keeps the stored form little-endian on any processor and
// needs no alignment of p.
uint32_t ReadU32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void WriteU32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

}  // namespace

// The length is limited so that adding the 40 header bytes still fits an int. The header alone is
// cleared here: kind becomes VN_OBJET_RAW (0), and the caller must fill the data bytes before they
// are read.
VN_OBJET2* AllocateObjet(int length) {
  if (length < 0 || length > INT_MAX - VN_OBJET_HEADER_SIZE) return nullptr;
  void* block = AllocMemory(static_cast<size_t>(VN_OBJET_HEADER_SIZE) + length);
  if (block == nullptr) {
    VnImageLog::Record(VnImageLog::kFatalException, "Exception in AllocateObjet");
    return nullptr;
  }
  std::memset(block, 0, VN_OBJET_HEADER_SIZE);
  VN_OBJET2* record = static_cast<VN_OBJET2*>(block);
  record->length = static_cast<uint32_t>(length);
  record->total = static_cast<uint32_t>(VN_OBJET_HEADER_SIZE + length);
  return record;
}

VN_OBJET2* AllocateImage(int height, int width, int bytesPerPixel, int swapped) {
  int length = 0;
  if (!ImageLength(height, width, bytesPerPixel, &length)) return nullptr;
  VN_OBJET2* record = AllocateObjet(length);
  if (record == nullptr) return nullptr;
  record->kind = VN_OBJET_RAW;
  record->height = height;
  record->width = width;
  record->swapped = swapped;
  record->reduction = 1;
  return record;
}

// With a length above 0 and total 40, HasData is false, so RawBytesPerPixel gives 0 and the pixel
// operations refuse the record.
VN_OBJET2* AllocateImageHeader(int height, int width, int bytesPerPixel, int swapped) {
  int length = 0;
  if (!ImageLength(height, width, bytesPerPixel, &length)) return nullptr;
  VN_OBJET2* record = AllocateObjet(0);
  if (record == nullptr) return nullptr;
  // The length describes the image, but no data follows: total stays 40 so that no pixel is ever read.
  record->length = static_cast<uint32_t>(length);
  record->height = height;
  record->width = width;
  record->swapped = swapped;
  record->reduction = 1;
  return record;
}

// Width comes before height here, unlike in the other creators. Rows are copied without their
// padding: width 5 at 3 bytes takes 15 bytes from a stride of 16. A stride shorter than a row, or
// null pixels for a picture that is not empty, gives null.
VN_OBJET2* VN_CreateObjet(int width, int height, int sourceStride, int bytesPerPixel, int reduction, int bottomUp,
                          int swapped, const unsigned char* pixels) {
  int length = 0;
  if (!ImageLength(height, width, bytesPerPixel, &length)) return nullptr;
  const size_t rowBytes = static_cast<size_t>(width) * bytesPerPixel;
  if (length > 0 && (pixels == nullptr || sourceStride < 0 || static_cast<size_t>(sourceStride) < rowBytes)) {
    return nullptr;
  }
  VN_OBJET2* record = AllocateImage(height, width, bytesPerPixel, swapped);
  if (record == nullptr) return nullptr;
  record->reduction = reduction;
  unsigned char* dst = ObjetData(record);
  for (int i = 0; i < height && length > 0; ++i) {
    // Records keep the top row first, so with bottomUp and 480 rows, row 0 is read from source row
    // 479.
    const int sourceRow = bottomUp ? height - 1 - i : i;
    std::memcpy(dst + i * rowBytes, pixels + static_cast<size_t>(sourceRow) * sourceStride, rowBytes);
  }
  return record;
}

VN_OBJET2* VN_CreateDefaultBlackObjet(int height, int width, int reduction) {
  if (height < 0 || width < 0) return nullptr;
  if (height > kMaxDefaultRows) height = kMaxDefaultRows;
  if (width > kMaxDefaultColumns) width = kMaxDefaultColumns;
  VN_OBJET2* record = NewImage(height, width, 1, "Exception in VN_CreateDefaultBlackObjet");
  if (record == nullptr) return nullptr;
  record->reduction = reduction;
  // The fill value is 128, a mid grey.
  std::memset(ObjetData(record), 128, record->length);
  return record;
}

VN_OBJET2* VN_CreateTestPatternImage(int height, int width, int reduction, unsigned char c0, unsigned char c1,
                                     unsigned char c2) {
  if (height < 0 || width < 0) return nullptr;
  if (height > kMaxDefaultRows) height = kMaxDefaultRows;
  if (width > kMaxDefaultColumns) width = kMaxDefaultColumns;
  VN_OBJET2* record = NewImage(height, width, 3, "Exception in VN_CreateTestPatternImage");
  if (record == nullptr) return nullptr;
  record->reduction = reduction;
  unsigned char* p = ObjetData(record);
  for (int i = 0; i < height; ++i) {
    // Grid lines are two pixels thick and repeat every 16 rows and columns. Between them the grey
    // follows the column modulo 255, so column 100 holds 100 and column 260 holds 5.
    const bool lineRow = i % 16 < 2;
    for (int j = 0; j < width; ++j, p += 3) {
      if (lineRow || j % 16 < 2) {
        p[0] = c0;
        p[1] = c1;
        p[2] = c2;
      } else {
        std::memset(p, j % 255, 3);
      }
    }
  }
  return record;
}

int FreeObjet(VN_OBJET2** record) {
  if (record == nullptr || *record == nullptr) return 0;
  *record = static_cast<VN_OBJET2*>(FreeObjetMemory(*record));
  return 1;
}

void VN_StoreObjetHeader(const VN_OBJET2* record, unsigned char out[VN_OBJET_HEADER_SIZE]) {
  // A null record leaves 40 zero bytes; VN_LoadObjet refuses these because their total is 0
  // instead of 40.
  std::memset(out, 0, VN_OBJET_HEADER_SIZE);
  if (record == nullptr) return;
  out[0] = record->kind;
  WriteU32(out + 4, record->length);
  WriteU32(out + 8, static_cast<uint32_t>(record->height));
  WriteU32(out + 12, static_cast<uint32_t>(record->width));
  WriteU32(out + 16, static_cast<uint32_t>(record->swapped));
  std::memcpy(out + 20, record->fourCC, 4);
  WriteU32(out + 24, static_cast<uint32_t>(record->reduction));
  std::memcpy(out + 28, record->aux, 4);
  WriteU32(out + 32, record->total);
  // Bytes 36-39, the data address, stay 0: an address means nothing once stored.
}

// The header is checked completely before anything is allocated. Height x width is not compared
// with the length here; for raw records RawBytesPerPixel does that when the pixels are used.
VN_OBJET2* VN_LoadObjet(const unsigned char* bytes, size_t size) {
  if (bytes == nullptr || size < static_cast<size_t>(VN_OBJET_HEADER_SIZE)) return nullptr;
  const uint32_t length = ReadU32(bytes + 4);
  const int32_t height = static_cast<int32_t>(ReadU32(bytes + 8));
  const int32_t width = static_cast<int32_t>(ReadU32(bytes + 12));
  const uint32_t total = ReadU32(bytes + 32);
  const uint8_t kind = bytes[0];
  if (kind != VN_OBJET_RAW && kind != VN_OBJET_JPEG && kind != VN_OBJET_BITMAP) return nullptr;
  // This limit on length must come before the next test: it keeps 40 + length from wrapping in 32
  // bits and lets the length be passed as an int.
  if (height < 0 || width < 0 || length > static_cast<uint32_t>(INT_MAX - VN_OBJET_HEADER_SIZE)) return nullptr;
  // The subtraction cannot wrap, since size is at least 40 by now. Bytes beyond the record are
  // ignored, and a stored header-only record with a length above 0 fails on its total.
  if (total != VN_OBJET_HEADER_SIZE + length || size - VN_OBJET_HEADER_SIZE < length) return nullptr;
  VN_OBJET2* record = AllocateObjet(static_cast<int>(length));
  if (record == nullptr) return nullptr;
  record->kind = kind;
  record->height = height;
  record->width = width;
  record->swapped = static_cast<int32_t>(ReadU32(bytes + 16));
  std::memcpy(record->fourCC, bytes + 20, 4);
  record->reduction = static_cast<int32_t>(ReadU32(bytes + 24));
  std::memcpy(record->aux, bytes + 28, 4);
  std::memcpy(ObjetData(record), bytes + VN_OBJET_HEADER_SIZE, length);
  return record;
}

// A record without data gives a copy without data: AllocateObjet(0) sets total to 40, and the
// length is then copied for description alone. Total must therefore not be copied from the source.
VN_OBJET2* VN_DuplicateObjet(const VN_OBJET2* record) {
  if (record == nullptr) return nullptr;
  const bool withData = HasData(record);
  VN_OBJET2* copy = nullptr;
  if (record->length <= static_cast<uint32_t>(INT_MAX - VN_OBJET_HEADER_SIZE))
    copy = AllocateObjet(withData ? static_cast<int>(record->length) : 0);
  if (copy == nullptr) {
    VnImageLog::Record(VnImageLog::kNotDuplicated, "Image::VN_DuplicateObjet objet not duplicate");
    return nullptr;
  }
  CopyDescription(record, copy);
  copy->height = record->height;
  copy->width = record->width;
  copy->length = record->length;
  if (withData) std::memcpy(ObjetData(copy), ObjetData(record), record->length);
  return copy;
}

namespace {
// The swapped flag must equal from, so repeating the same call returns 0 and leaves the pixels
// alone instead of undoing the first exchange. A flag other than 0 or 1 is refused in both
// directions.
int ExchangeRedBlue(VN_OBJET2* record, int from) {
  if (RawBytesPerPixel(record) != 3 || record->swapped != from) return 0;
  unsigned char* p = ObjetData(record);
  for (uint32_t n = record->length / 3; n > 0; --n, p += 3) {
    const unsigned char first = p[0];
    p[0] = p[2];
    p[2] = first;
  }
  record->swapped = from ? 0 : 1;
  return 1;
}
}  // namespace

int SwapRedBlue(VN_OBJET2* record) { return ExchangeRedBlue(record, 0); }

int RestoreRedBlue(VN_OBJET2* record) { return ExchangeRedBlue(record, 1); }

VN_OBJET2* ConvertImageToRGB(const VN_OBJET2* record) {
  const int bpp = RawBytesPerPixel(record);
  if (bpp == 3) return VN_DuplicateObjet(record);
  if (bpp != 1) return nullptr;
  VN_OBJET2* result = NewImage(record->height, record->width, 3, "Exception in ConvertImageToRGB");
  if (result == nullptr) return nullptr;
  // The swapped flag is kept as it was; the three bytes of a grey pixel are equal, so either order
  // reads the same.
  CopyDescription(record, result);
  const unsigned char* src = ObjetData(record);
  unsigned char* dst = ObjetData(result);
  for (uint32_t n = 0; n < record->length; ++n, dst += 3) std::memset(dst, src[n], 3);
  return result;
}

VN_OBJET2* ConvertImageToBW(const VN_OBJET2* record) {
  const int bpp = RawBytesPerPixel(record);
  if (bpp == 1) return VN_DuplicateObjet(record);
  if (bpp != 3) return nullptr;
  VN_OBJET2* result = NewImage(record->height, record->width, 1, "Exception in ConvertImageToBW");
  if (result == nullptr) return nullptr;
  CopyDescription(record, result);
  const unsigned char* src = ObjetData(record);
  unsigned char* dst = ObjetData(result);
  // The weights are 3 for red, 6 for green and 1 for blue, over 10, so the red and blue positions
  // must follow the flag. Red 200, green 100, blue 50 gives (600 + 600 + 50) / 10 = 125.
  const int redAt = record->swapped == 1 ? 2 : 0;
  const int blueAt = 2 - redAt;
  for (uint32_t n = 0; n < result->length; ++n, src += 3)
    dst[n] = static_cast<unsigned char>((3 * src[redAt] + 6 * src[1] + src[blueAt]) / 10);
  return result;
}

VN_OBJET2* ReductionObjet(const VN_OBJET2* record, int step) {
  return Reduce(record, step, step, "Exception in ReductionObjet");
}

VN_OBJET2* VN_ReductionObjetColonne(const VN_OBJET2* record, int step) {
  return Reduce(record, 1, step, "Exception in VN_ReductionObjetColonne");
}

VN_OBJET2* VN_ReductionObjetLigne(const VN_OBJET2* record, int step) {
  return Reduce(record, step, 1, "Exception in VN_ReductionObjetLigne");
}

VN_OBJET2* FiltrageObjet_2x2(const VN_OBJET2* record) {
  const int bpp = RawBytesPerPixel(record);
  if (bpp == 0) return nullptr;
  // The last row and column have no 2x2 block below and right of them: they keep the source values.
  VN_OBJET2* result = VN_DuplicateObjet(record);
  if (result == nullptr) {
    VnImageLog::Record(VnImageLog::kFatalException, "Exception in FiltrageObjet_2x2");
    return nullptr;
  }
  const size_t row = static_cast<size_t>(record->width) * bpp;
  const unsigned char* src = ObjetData(record);
  unsigned char* dst = ObjetData(result);
  for (int i = 0; i + 1 < record->height; ++i) {
    const unsigned char* top = src + i * row;
    const unsigned char* bottom = top + row;
    unsigned char* out = dst + i * row;
    // Stepping by bpp averages equal channels of neighbouring pixels, and the bound stops before
    // the last pixel of the row. Reading from the source, not from the result, keeps averages
    // already written out of later ones.
    for (size_t k = 0; k + bpp < row; ++k)
      out[k] = static_cast<unsigned char>((top[k] + top[k + bpp] + bottom[k] + bottom[k + bpp]) >> 2);
  }
  return result;
}

VN_OBJET2* AgrandissementObjetX2(const VN_OBJET2* record) { return Enlarge(record, 2); }

VN_OBJET2* AgrandissementObjetX3(const VN_OBJET2* record) { return Enlarge(record, 3); }

// A picture already at full resolution is copied whatever the type. Types other than 1, 2 and 3
// double twice, taking reduction 4 to 2 and then to 1; if the first doubling fails, the second
// gets null and returns null.
VN_OBJET2* AgrandissementObjet(const VN_OBJET2* record, int type) {
  if (RawBytesPerPixel(record) == 0) return nullptr;
  if (type == 1 || record->reduction == 1) return VN_DuplicateObjet(record);
  if (type == 2) return AgrandissementObjetX2(record);
  if (type == 3) return AgrandissementObjetX3(record);
  VN_OBJET2* half = AgrandissementObjetX2(record);
  VN_OBJET2* result = AgrandissementObjetX2(half);
  FreeObjet(&half);
  return result;
}

// Samples every fourth pixel of every fourth row, stopping 4 short of the edges: a 16 x 16 picture
// uses rows and columns 0, 4 and 8, which makes 9 samples. With 4 rows or columns or fewer there
// is no sample and the result is -1.
int LuminanceMoyenneObjet(const VN_OBJET2* record) {
  const int bpp = RawBytesPerPixel(record);
  if (bpp == 0) return -1;
  const unsigned char* data = ObjetData(record);
  long long sums[3] = {0, 0, 0};
  long long samples = 0;
  for (int i = 0; i < record->height - 4; i += 4) {
    for (int j = 0; j < record->width - 4; j += 4) {
      const unsigned char* p = data + (static_cast<size_t>(i) * record->width + j) * bpp;
      if (bpp == 3) {
        sums[0] += p[0];
        sums[1] += p[1];
        sums[2] += p[2];
      } else {
        sums[0] += p[0];
      }
      ++samples;
    }
  }
  if (samples == 0) return -1;
  if (bpp == 3) return static_cast<int>((3 * sums[0] + 6 * sums[1] + sums[2]) / (10 * samples));
  return static_cast<int>(sums[0] / samples);
}

// Writes the first rows lines in place and leaves the lines below as they were. A count above the
// height is cut to it; a count of 0 or less changes nothing but still returns 1. Changing base
// shifts the pattern sideways.
int FillTestPatternObjet(VN_OBJET2* record, int rows, int base) {
  const int bpp = RawBytesPerPixel(record);
  if (bpp != 1 && bpp != 3) return 0;
  const int n = rows < record->height ? (rows > 0 ? rows : 0) : record->height;
  unsigned char* data = ObjetData(record);
  for (int i = 0; i < n; ++i) {
    unsigned char* p = data + static_cast<size_t>(i) * record->width * bpp;
    for (int j = 0; j < record->width; ++j) {
      const long long column = static_cast<long long>(base) + j;
      if (bpp == 3) {
        const int channel = i < n / 3 ? 0 : (i < 2 * n / 3 ? 1 : 2);
        std::memset(p + 3 * j, 0, 3);
        p[3 * j + channel] = static_cast<unsigned char>(((column % 256) + 256) % 256);
      } else {
        // Base 0 gives a ramp across the whole width: column 100 of 510 holds 50. The double
        // modulo on the next line brings negative values into 0-255, so -1 becomes 255.
        const long long v = 255 * column / record->width;
        p[j] = static_cast<unsigned char>(((v % 256) + 256) % 256);
      }
    }
  }
  return 1;
}

// A header-only record counts its 40 bytes alone, so that writing ObjetTotalSize bytes stays inside the block.
int ObjetTotalSize(const VN_OBJET2* record) {
  if (record == nullptr) return 0;
  return HasData(record) ? static_cast<int>(VN_OBJET_HEADER_SIZE + record->length) : VN_OBJET_HEADER_SIZE;
}

// The address is formed without checking that data follows. For a header-only record it is the end
// of the block and must not be read.
unsigned char* ObjetData(VN_OBJET2* record) {
  return record != nullptr ? reinterpret_cast<unsigned char*>(record) + VN_OBJET_HEADER_SIZE : nullptr;
}

const unsigned char* ObjetData(const VN_OBJET2* record) {
  return record != nullptr ? reinterpret_cast<const unsigned char*>(record) + VN_OBJET_HEADER_SIZE : nullptr;
}

// For a header-only record this is the described length, not bytes present; ObjetTotalSize tells
// how much can be written out.
int ObjetLength(const VN_OBJET2* record) { return record != nullptr ? static_cast<int>(record->length) : 0; }

int ObjetReduction(const VN_OBJET2* record) { return record != nullptr ? record->reduction : 0; }

int ObjetKind(const VN_OBJET2* record) { return record != nullptr ? record->kind : 0; }

// Kind alone is tested, so a record from AllocateImageHeader still reports its width and height
// although ObjetBytesPerPixel gives 0 for it.
int ObjetWidth(const VN_OBJET2* record) {
  return record != nullptr && record->kind == VN_OBJET_RAW ? record->width : 0;
}

int ObjetHeight(const VN_OBJET2* record) {
  return record != nullptr && record->kind == VN_OBJET_RAW ? record->height : 0;
}

int ObjetBytesPerPixel(const VN_OBJET2* record) { return RawBytesPerPixel(record); }
