/*
 * Formats a fixed-width text stamp from a time, a number and a short label, and compresses a frame
 * with it. The stamp is built in a local array before the shared lock is taken; the returned bytes
 * lie in the shared destination.
 */
#include "imaging/JpegStampCompressor.h"

#include <cstdio>
#include <cstring>

#include "imaging/JpegSharedIo.h"

JpegStampCompressor& JpegStampCompressor::Instance() {
  static JpegStampCompressor instance;
  return instance;
}

std::mutex& JpegStampCompressorLock() {
  static std::mutex lock;
  return lock;
}

void JpegBuildStamp(unsigned char out[kJpegStampLength], int year, int month, int day, int hour, int minute,
                    int second, int millisecond, const char* text, int number) {
  char digits[kJpegStampLength + 1];
  // The unsigned casts and remainders keep each field at its width, for 26 digits in all:
  // millisecond 45 gives 045, number 42 gives 000000042, year 12024 gives 2024.
  std::snprintf(digits, sizeof digits, "%04u%02u%02u%02u%02u%02u%03u%09u", static_cast<unsigned>(year) % 10000u,
                static_cast<unsigned>(month) % 100u, static_cast<unsigned>(day) % 100u,
                static_cast<unsigned>(hour) % 100u, static_cast<unsigned>(minute) % 100u,
                static_cast<unsigned>(second) % 100u, static_cast<unsigned>(millisecond) % 1000u,
                static_cast<unsigned>(number) % 1000000000u);
  std::memcpy(out, digits, 26);
  // The label is padded with underscores, so "AB" becomes "AB________". Longer text is cut at 10
  // characters, and no terminating zero is written.
  std::memset(out + 26, '_', 10);
  if (text != nullptr) {
    const size_t n = strnlen(text, 10);
    std::memcpy(out + 26, text, n);
  }
}

const unsigned char* JpegCompressWithStamp(JpegStampCompressor* compressor, int width, int height, int colour,
                                           const unsigned char* pixels, int* outLength, int year, int month,
                                           int day, int hour, int minute, int second, int millisecond,
                                           const char* text, int number) {
  if (outLength != nullptr) *outLength = 0;
  if (compressor == nullptr) return nullptr;
  unsigned char stamp[kJpegStampLength];
  JpegBuildStamp(stamp, year, month, day, hour, minute, second, millisecond, text, number);
  std::lock_guard<std::recursive_mutex> hold(JpegSharedIo::Instance().Lock());
  return compressor->CompressRows(width, height, colour ? 3 : 1, pixels, stamp, kJpegStampLength, outLength);
}
