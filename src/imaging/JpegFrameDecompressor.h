// Decompression of JPEG images in memory to grey (1 byte per pixel) or RGB (3 bytes per pixel) rows.
// One process-wide decompressor; corrupt, truncated or too large images give null, never end the process.
#pragma once

#include <cstddef>

#include "imaging/JpegDecompressor.h"

class JpegFrameDecompressor : public JpegDecompressor {
 public:
  static JpegFrameDecompressor& Instance();
};

// Decodes into a caller buffer of capacity bytes and returns it; null when the image does not fit or cannot
// be decoded.
unsigned char* JpegDecompress(const unsigned char* data, int length, unsigned char* pixels, size_t capacity);
// Decodes into a new[] array of width x height x (1 or 3) bytes.
unsigned char* JpegDecompressToNew(const unsigned char* data, int length);
// Decodes into a new[] array and reports the size and whether the image is colour (3 bytes per pixel).
unsigned char* JpegDecompressWithSize(JpegFrameDecompressor* decompressor, const unsigned char* data, int length,
                                      int* outWidth, int* outHeight, int* outColour);
// The same into a caller buffer of capacity bytes; returns it, or null.
unsigned char* JpegDecompressIntoWithSize(JpegFrameDecompressor* decompressor, const unsigned char* data,
                                          int length, unsigned char* pixels, size_t capacity, int* outWidth,
                                          int* outHeight, int* outColour);
