// Compression of analysis frames (grey, RGB or packed YCbCr 4:2:2) to JPEG in memory, quality = 100 - rate.
// One process-wide compressor; every entry point runs under the shared codec lock (JpegSharedIo).
#pragma once

#include "imaging/JpegCompressor.h"

class ByteBuffer;

// Pixel format codes of the frame compressor.
enum JpegFrameFormat { JPEG_FORMAT_GREY = 1, JPEG_FORMAT_RGB = 3, JPEG_FORMAT_YCBCR422 = 422 };

class JpegFrameCompressor : public JpegCompressor {
 public:
  static JpegFrameCompressor& Instance();

  // 4:2:2 frames (Cb, Y0, Cr, Y1 per pixel pair) go to libjpeg as raw Y, Cb, Cr planes; the width must be even.
  const unsigned char* CompressYCbCr422(int width, int height, const unsigned char* pixels, int* outLength);
};

// Compresses one frame at the compressor's quality. Returns the JPEG inside the shared destination, valid
// until the next compression (hold JpegSharedIo's lock across the call and the use of the bytes), or null
// for an unknown format, a bad size or a libjpeg error; outLength receives the count (0 on failure).
const unsigned char* JpegCompressFrame(JpegFrameCompressor* compressor, int width, int height, int format,
                                       const unsigned char* pixels, int* outLength);
// Sets the quality to 100 - rate and returns a new[] array holding exactly the JPEG bytes, or null.
unsigned char* JpegCompressToBuffer(const unsigned char* pixels, int width, int height, int format, int rate,
                                    int* outLength);
// Same compression; the buffer is given a fresh block holding the JPEG. Returns its first byte, or null.
unsigned char* JpegCompressToByteBuffer(const unsigned char* pixels, int width, int height, int format,
                                        int rate, ByteBuffer* buffer);
