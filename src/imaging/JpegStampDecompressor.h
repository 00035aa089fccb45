// The decompressor behind image records: grey JPEGs to 1 byte per pixel, colour JPEGs to packed YCbCr 4:2:2
// (Cb, Y0, Cr, Y1 per pixel pair) without conversion to RGB. Callers hold JpegStampDecompressorLock().
#pragma once

#include <mutex>

#include "imaging/JpegDecompressor.h"

class JpegStampDecompressor : public JpegDecompressor {
 public:
  static JpegStampDecompressor& Instance();
};

std::mutex& JpegStampDecompressorLock();

// Returns a new[] array with the pixels and reports width, height and the colour flag; null for a corrupt,
// truncated or too large image.
unsigned char* JpegDecompressBuffer(JpegStampDecompressor* decompressor, const unsigned char* data, int length,
                                    int* outWidth, int* outHeight, int* outColour);
