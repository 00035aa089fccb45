// Packed device-independent bitmaps (info header, palette and bottom-up pixel rows in one malloc block)
// and their conversions to and from image records. Every function accepts null and then returns 0 or null.
#pragma once

#include <cstddef>
#include <cstdint>

struct VN_OBJET2;

// Packed bitmap layout (little-endian):
//   info header, 40 bytes: header size u32 (40), width i32, height i32 (positive: rows bottom-up),
//     planes u16 (1), bit count u16 (8 or 24 here), compression u32 (0), image size u32 (height x row bytes),
//     x and y resolution i32 (0), colours used u32 (256 for 8-bit, 0 for 24-bit), colours important u32
//   palette: colours used x 4 bytes (blue, green, red, 0); when colours used is 0, the standard count of the
//     bit count (1: 2, 4: 16, 8: 256, else 0); 8-bit bitmaps made here carry the grey ramp
//   pixel rows: DIBRowBytes each, row 0 is the bottom row of the picture
// Bitmaps made here have their width rounded up to a multiple of 4, so their 8- and 24-bit rows carry no padding.
constexpr uint32_t kDibHeaderSize = 40;

struct DibHeader {
  uint32_t headerSize;
  int32_t width;
  int32_t height;
  uint16_t planes;
  uint16_t bitCount;
  uint32_t compression;
  uint32_t imageSize;
  int32_t xResolution;
  int32_t yResolution;
  uint32_t coloursUsed;
  uint32_t coloursImportant;
};

// Field-by-field reads and writes of the 40-byte info header.
DibHeader ReadDibHeader(const unsigned char* bitmap);
void WriteDibHeader(const DibHeader& header, unsigned char* bitmap);

int RoundUp4(int n);
int DIBRowBytes(int width, int bitCount);

unsigned char* CreateDIBHeader(int height, int width, int bitCount);
unsigned char* CreateDIB(int height, int width, int bitCount);
unsigned char* CreateDIBFromPixels(int height, int width, int bitCount, const unsigned char* pixels);
int SetDIBBits(unsigned char* bitmap, int rows, int columns, int bitCount, const unsigned char* pixels);
int SetDIBBitsChecked(unsigned char* bitmap, int rows, int columns, int bitCount, const unsigned char* pixels);
void ClearDIBBits(unsigned char* bitmap);
unsigned char* PackDIB(const unsigned char* header, const unsigned char* pixels);
void FreeDIB(unsigned char* bitmap);

int DIBColorCount(const unsigned char* bitmap);
int DIBPaletteSize(const unsigned char* bitmap);
int DIBBitsOffset(const unsigned char* bitmap);
unsigned char* DIBBits(unsigned char* bitmap);
const unsigned char* DIBBits(const unsigned char* bitmap);
int DIBImageSize(const unsigned char* bitmap);
int DIBTotalSize(const unsigned char* bitmap);
bool IsDIBCompressed(const unsigned char* bitmap);
// True for an uncompressed 8- or 24-bit bitmap whose image size covers its rows.
bool IsDIBUsable(const unsigned char* bitmap);

VN_OBJET2* DIBToObjet(const unsigned char* bitmap);
unsigned char* ObjetToDIB(const VN_OBJET2* record);
VN_OBJET2* ObjetToBitmapObjet(const VN_OBJET2* record);
VN_OBJET2* DIBToBitmapObjet(const unsigned char* bitmap);
unsigned char* ExtractDIB(const VN_OBJET2* record, int top, int left, int rows, int columns);
VN_OBJET2* ObjetFromDIB(const unsigned char* bitmap);
int LockBitmapInfo(unsigned char* bitmap, unsigned char** out);
unsigned char* VN_BitmapAgrandissementx2(const unsigned char* bitmap);
