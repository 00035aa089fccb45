// Synthetic image records for the sampling tests: every pixel's value is a known function of its position.
// Records are freed by their holder (RecordPtr); values come from Grey() so expectations need no table.
#pragma once

#include <memory>

#include "imaging/VN_OBJET2.h"

namespace grille_test {

struct RecordDeleter {
  void operator()(VN_OBJET2* r) const { FreeObjet(&r); }
};
using RecordPtr = std::unique_ptr<VN_OBJET2, RecordDeleter>;

// Grey value of pixel (y, x) of the test images.
inline int Grey(int y, int x) { return (y * 3 + x * 7) % 251; }

// A grey record of height x width pixels of value Grey(y, x), at the given reduction.
inline RecordPtr GreyImage(int height, int width, int reduction = 1) {
  RecordPtr r(AllocateImage(height, width, 1, 0));
  unsigned char* data = ObjetData(r.get());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) data[y * width + x] = static_cast<unsigned char>(Grey(y, x));
  r->reduction = reduction;
  return r;
}

// A colour record whose every pixel holds the three given bytes.
inline RecordPtr ColourImage(int height, int width, unsigned char b0, unsigned char b1, unsigned char b2) {
  RecordPtr r(AllocateImage(height, width, 3, 0));
  unsigned char* data = ObjetData(r.get());
  for (int i = 0; i < height * width; ++i) {
    data[3 * i] = b0;
    data[3 * i + 1] = b1;
    data[3 * i + 2] = b2;
  }
  return r;
}

}  // namespace grille_test
