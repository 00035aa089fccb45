// Image record: one block of a 40-byte header followed by raw pixels, JPEG bytes or a packed bitmap.
// Records are made by the creators below and freed with FreeObjet; operations return a new record or null.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// Stored header (little-endian, 40 bytes; sequence files keep it in front of the data):
//   0  u8   kind (VN_OBJET_RAW, VN_OBJET_JPEG, VN_OBJET_BITMAP)
//   1  u8x3 not used
//   4  u32  length: data bytes after the header
//   8  i32  height (rows)
//  12  i32  width (columns)
//  16  i32  swapped: 1 when 3-byte pixels are blue, green, red
//  20  4    FourCC "jpeg", "jp2k", "jp2m", or 0 for raw records
//  24  i32  reduction against the full-resolution frame (1 = full)
//  28  u8x4 aux bytes (aux 0 low and aux 3 high byte of a 16-bit tag)
//  32  u32  total: 40 + length
//  36  u32  data address: written as 0, ignored when read (the data always follows at byte 40)
//  40       data: pixels row by row from the top row, or the compressed bytes
struct VN_OBJET2 {
  uint8_t kind;
  uint8_t unused[3];
  uint32_t length;
  int32_t height;
  int32_t width;
  int32_t swapped;
  uint8_t fourCC[4];
  int32_t reduction;
  uint8_t aux[4];
  uint32_t total;
  uint32_t dataAddress;
};
static_assert(sizeof(VN_OBJET2) == 40, "the record header is 40 bytes");

enum : uint8_t { VN_OBJET_RAW = 0, VN_OBJET_JPEG = 1, VN_OBJET_BITMAP = 16 };

constexpr int VN_OBJET_HEADER_SIZE = 40;

// Creation and release.
VN_OBJET2* AllocateObjet(int length);
VN_OBJET2* AllocateImage(int height, int width, int bytesPerPixel, int swapped);
// Header only: no data bytes follow, although the length describes the image.
VN_OBJET2* AllocateImageHeader(int height, int width, int bytesPerPixel, int swapped);
VN_OBJET2* VN_CreateObjet(int width, int height, int sourceStride, int bytesPerPixel, int reduction,
                          int bottomUp, int swapped, const unsigned char* pixels);
VN_OBJET2* VN_CreateDefaultBlackObjet(int height, int width, int reduction);
VN_OBJET2* VN_CreateTestPatternImage(int height, int width, int reduction, unsigned char c0,
                                     unsigned char c1, unsigned char c2);
int FreeObjet(VN_OBJET2** record);
// Owner of a record made above.
struct ObjetDeleter {
  void operator()(VN_OBJET2* record) const { FreeObjet(&record); }
};
using ObjetPtr = std::unique_ptr<VN_OBJET2, ObjetDeleter>;

// Stored form: the 40-byte header field by field, and a record rebuilt from stored bytes
// (null when the header does not match the bytes given).
void VN_StoreObjetHeader(const VN_OBJET2* record, unsigned char out[VN_OBJET_HEADER_SIZE]);
VN_OBJET2* VN_LoadObjet(const unsigned char* bytes, size_t size);

// Copies and pixel operations.
VN_OBJET2* VN_DuplicateObjet(const VN_OBJET2* record);
int SwapRedBlue(VN_OBJET2* record);
int RestoreRedBlue(VN_OBJET2* record);
VN_OBJET2* ConvertImageToRGB(const VN_OBJET2* record);
VN_OBJET2* ConvertImageToBW(const VN_OBJET2* record);
VN_OBJET2* ReductionObjet(const VN_OBJET2* record, int step);
VN_OBJET2* VN_ReductionObjetColonne(const VN_OBJET2* record, int step);
VN_OBJET2* VN_ReductionObjetLigne(const VN_OBJET2* record, int step);
VN_OBJET2* FiltrageObjet_2x2(const VN_OBJET2* record);
VN_OBJET2* AgrandissementObjet(const VN_OBJET2* record, int type);
VN_OBJET2* AgrandissementObjetX2(const VN_OBJET2* record);
VN_OBJET2* AgrandissementObjetX3(const VN_OBJET2* record);
int LuminanceMoyenneObjet(const VN_OBJET2* record);
int FillTestPatternObjet(VN_OBJET2* record, int rows, int base);

// JPEG through the stamped codec.
VN_OBJET2* VN_CompressionImageJpeg(const VN_OBJET2* record, int rate, int year, int month, int day,
                                   int hour, int minute, int second, int millisecond,
                                   const char* text, int number);
VN_OBJET2* CompressImageJpegNow(const VN_OBJET2* record);
VN_OBJET2* VN_CreateImageJpegFromBuffer(int height, int width, int reduction, int tag, int length,
                                        const unsigned char* bytes);
VN_OBJET2* VN_DeCompressionImageJpeg(const VN_OBJET2* record);
VN_OBJET2* VN_DeCompressionImage(const VN_OBJET2* record);
bool VN_IsCompressedImage(const VN_OBJET2* record);

// Accessors: 0 for null; width, height and bytes per pixel also 0 for a record that is not raw.
int ObjetTotalSize(const VN_OBJET2* record);
unsigned char* ObjetData(VN_OBJET2* record);
const unsigned char* ObjetData(const VN_OBJET2* record);
int ObjetLength(const VN_OBJET2* record);
int ObjetReduction(const VN_OBJET2* record);
int ObjetKind(const VN_OBJET2* record);
int ObjetWidth(const VN_OBJET2* record);
int ObjetHeight(const VN_OBJET2* record);
int ObjetBytesPerPixel(const VN_OBJET2* record);
