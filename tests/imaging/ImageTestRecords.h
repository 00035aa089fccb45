// Owning pointers for image records and packed bitmaps, and a record of counting bytes, for the tests.
// Every test that makes records frees them through these, so the leak checker sees real leaks only.
#pragma once

#include <memory>

#include "imaging/PackedDib.h"
#include "imaging/VN_OBJET2.h"

namespace ImageTestRecords {

struct FreeRecord {
  void operator()(VN_OBJET2* r) const { FreeObjet(&r); }
};
using Record = std::unique_ptr<VN_OBJET2, FreeRecord>;

struct FreeDib {
  void operator()(unsigned char* b) const { FreeDIB(b); }
};
using Dib = std::unique_ptr<unsigned char, FreeDib>;

// A raw record whose bytes count up from seed.
inline Record Counting(int height, int width, int bytesPerPixel, int seed = 0) {
  Record r(AllocateImage(height, width, bytesPerPixel, 0));
  for (int i = 0; i < ObjetLength(r.get()); ++i) ObjetData(r.get())[i] = static_cast<unsigned char>(seed + i);
  return r;
}

}  // namespace ImageTestRecords
