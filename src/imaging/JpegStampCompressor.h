// The compressor behind image records: grey or RGB pixels to a JPEG that carries a 36-byte APP0 stamp
// (date-time, number, text) in place of the JFIF header. Callers hold JpegStampCompressorLock().
#pragma once

#include <mutex>

#include "imaging/JpegCompressor.h"

class JpegStampCompressor : public JpegCompressor {
 public:
  static JpegStampCompressor& Instance();
};

std::mutex& JpegStampCompressorLock();

// APP0 stamp payload (36 ASCII bytes, no NUL):
//   0  4  year          4 digits
//   4  2  month         2 digits
//   6  2  day           2 digits
//   8  2  hour          2 digits
//  10  2  minute        2 digits
//  12  2  second        2 digits
//  14  3  millisecond   3 digits
//  17  9  number        9 digits (the number modulo 10^9)
//  26 10  text          its first 10 characters, the rest '_'
// Numeric fields hold the lowest digits of the value taken as unsigned, with leading zeros.
constexpr unsigned kJpegStampLength = 36;
void JpegBuildStamp(unsigned char out[kJpegStampLength], int year, int month, int day, int hour, int minute,
                    int second, int millisecond, const char* text, int number);

// Compresses width x height pixels (colour: 3 bytes R, G, B; grey: 1 byte) with the stamp at the compressor's
// quality. Returns the JPEG in the shared destination (valid until the next compression of either codec) and
// its length in outLength when given; null on failure.
const unsigned char* JpegCompressWithStamp(JpegStampCompressor* compressor, int width, int height, int colour,
                                           const unsigned char* pixels, int* outLength, int year, int month,
                                           int day, int hour, int minute, int second, int millisecond,
                                           const char* text, int number);
