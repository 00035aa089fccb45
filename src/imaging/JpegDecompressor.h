// A libjpeg decompression object with its own error manager, reading from the shared memory source.
// Base of the frame decompressor and the stamp decompressor; a libjpeg error aborts the object for its next use.
#pragma once

#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "imaging/JpegErrorManager.h"

// Largest image, in pixels, that a decompression into a new array accepts: a header may claim
// up to 65535 x 65535 pixels, which must not turn into a huge allocation.
constexpr long long kJpegMaxDecodedPixels = 1LL << 25;

class JpegDecompressor {
 public:
  JpegDecompressor();
  virtual ~JpegDecompressor();
  JpegDecompressor(const JpegDecompressor&) = delete;
  JpegDecompressor& operator=(const JpegDecompressor&) = delete;

  jpeg_decompress_struct* Info() { return &cinfo_; }
  JpegErrorManager* Errors() { return &errors_; }
  const char* LastMessage() const { return errors_.message; }
  void Abort() { jpeg_abort_decompress(&cinfo_); }

  // Points the shared source at the data and reads the header (the caller holds the shared lock).
  // False for a stream that is not a JPEG image.
  bool ReadHeader(const unsigned char* data, size_t length);
  // ReadHeader, then the output colour space: grey JPEGs stay grey, others become colourOutput.
  // colour tells which one it was.
  bool ReadHeaderFor(const unsigned char* data, int length, J_COLOR_SPACE colourOutput, bool* colour);
  // Abandons a decompression after its header was read.
  void Cancel();
  // Zeroes whichever of the out-parameters are given.
  static void ClearSize(int* outWidth, int* outHeight, int* outColour);
  // Decodes every row into pixels (rowBytes apart) after ReadHeader and the output colour space were set;
  // false on a libjpeg error or when the stream was cut short. Clears the shared source.
  bool ReadRows(unsigned char* pixels, size_t rowBytes);

 private:
  jpeg_decompress_struct cinfo_;
  JpegErrorManager errors_;
  bool created_;
};
