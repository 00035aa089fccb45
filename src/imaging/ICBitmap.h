// ICBitmap: holds and owns one packed 8-bit (grey) or 24-bit (blue, green, red) bitmap; rows bottom-up.
// Checks on size, bit count and kind return 0 or null and leave the held bitmap as it was.
#pragma once

#include <cstdint>

#include "imaging/CBitmap.h"

struct BitmapColour {
  uint8_t red;
  uint8_t green;
  uint8_t blue;
};

class ICBitmap : public VN_Image::CBitmap {
 public:
  // An 8-bit bitmap of 0 x 0 pixels.
  ICBitmap();
  // height x RoundUp4(width) at bitCount (8 or 24), filled from top-down rows of width pixels, or zero.
  ICBitmap(int height, int width, int bitCount, const unsigned char* pixels);
  // The part of a raw record at (top, left), rows x columns; outside positions are 0.
  ICBitmap(const VN_OBJET2* record, int top, int left, int rows, int columns);
  ~ICBitmap() override;
  ICBitmap(const ICBitmap&) = delete;
  ICBitmap& operator=(const ICBitmap&) = delete;

  int PutCFenetreUChar(CFenetre<unsigned char>& matrix) override;
  int PutCFenetreInt(CFenetre<int>& matrix) override;
  int PutCFenetreFloat(CFenetre<float>& matrix) override;
  int GetCFenetreFloat(CFenetre<float>& fc) override;
  int PutICFenetreInt(CFenetre<int>* window, int rowOffset, int columnOffset) override;
  int PutICFenetreFixed(CFenetre<Fixed_t>* window, int rowOffset, int columnOffset) override;
  int PutICFenetreUChar(CFenetre<unsigned char>* window, int rowOffset, int columnOffset) override;
  int FromObjet(const VN_OBJET2* record, int colour) override;
  void DrawMark(int row, int column) override;
  VN_OBJET2* ToObjet() override;
  int LoadBmp(const char* path) override;
  int SaveBmp(const char* path) override;
  int GetWidth() override;
  int GetHeight() override;
  int GetBitCount() override;
  int GetTotalSize() override;
  int GetBitsOffset() override;
  unsigned char* GetDIB() override;

  // Bresenham line between two bitmap points (row 0 at the bottom), both ends included, on a 24-bit bitmap;
  // points outside the bitmap are skipped.
  void DrawLine(int row0, int column0, int row1, int column1, BitmapColour colour);
  void DrawLineChecked(int row0, int column0, int row1, int column1, BitmapColour colour);

 private:
  // Picture row (0 at the top) to the address of its bitmap row.
  unsigned char* PictureRow(int pictureRow);
  template <typename T, typename Convert>
  int PutWindow(CFenetre<T>* window, int firstPictureRow, int columnOffset, Convert convert);

  unsigned char* dib_;
};

// Releases the bitmap and the object; null is accepted.
void FreeBitmap(ICBitmap* bitmap);

// C interface: a new bitmap or null (failures are recorded in the event log).
ICBitmap* CBITMAP_CreateEmptyBitmap();
ICBitmap* CBITMAP_CreateBitmap(int height, int width, int bitCount, const unsigned char* pixels);
ICBitmap* CBITMAP_ExtractBitmap(const VN_OBJET2* record, int top, int left, int rows, int columns);

// Loads a .bmp file into a raw record; null when it cannot be loaded.
VN_OBJET2* VN_CreateFromBitmap(const char* path);
