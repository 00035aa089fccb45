// The bitmap interface: one device-independent bitmap in memory, loaded from and saved to .bmp files,
// filled from image windows and records, turned back into a record, marked with lines. Deleting through it is safe.
#pragma once

#include "imaging/CFenetre.h"
#include "imaging/Fixed_t.h"

struct VN_OBJET2;

namespace VN_Image {

// Purely abstract, so an implementation must define each numbered operation before it can be
// instantiated. The numbers are table positions: inserting a virtual function between two of them
// shifts the later ones for callers already built.
class CBitmap {
 public:
  virtual int PutCFenetreUChar(CFenetre<unsigned char>& matrix) = 0;                   // 0
  virtual int PutCFenetreInt(CFenetre<int>& matrix) = 0;                               // 1
  virtual int PutCFenetreFloat(CFenetre<float>& matrix) = 0;                           // 2
  virtual int GetCFenetreFloat(CFenetre<float>& fc) = 0;                               // 3
  // Unlike the reference forms above, the window comes by pointer here, together with a row and a
  // column offset.
  virtual int PutICFenetreInt(CFenetre<int>* window, int rowOffset, int columnOffset) = 0;        // 4
  virtual int PutICFenetreFixed(CFenetre<Fixed_t>* window, int rowOffset, int columnOffset) = 0;  // 5
  virtual int PutICFenetreUChar(CFenetre<unsigned char>* window, int rowOffset, int columnOffset) = 0;  // 6
  virtual int FromObjet(const VN_OBJET2* record, int colour) = 0;                      // 7
  virtual void DrawMark(int row, int column) = 0;                                      // 8
  virtual VN_OBJET2* ToObjet() = 0;                                                    // 9
  virtual int LoadBmp(const char* path) = 0;                                           // 10
  virtual int SaveBmp(const char* path) = 0;                                           // 11
  virtual int GetWidth() = 0;                                                          // 12
  virtual int GetHeight() = 0;                                                         // 13
  virtual int GetBitCount() = 0;                                                       // 14
  virtual int GetTotalSize() = 0;                                                      // 15
  virtual int GetBitsOffset() = 0;                                                     // 16
  // Rows of a device-independent bitmap are padded to multiples of four bytes: 5 pixels at 24 bits
  // take 16 bytes, not 15.
  virtual unsigned char* GetDIB() = 0;                                                 // 17
  // Being virtual, it lets delete through a CBitmap pointer run the implementation's destructor;
  // declared last, it leaves the numbered slots where they are.
  virtual ~CBitmap() = default;
};

}  // namespace VN_Image
