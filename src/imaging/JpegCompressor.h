// A libjpeg compression object with its own error manager and quality, writing to the shared destination.
// Base of the frame compressor and the stamp compressor; a libjpeg error aborts the object for its next use.
#pragma once

#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "imaging/JpegErrorManager.h"

class JpegCompressor {
 public:
  JpegCompressor();
  virtual ~JpegCompressor();
  JpegCompressor(const JpegCompressor&) = delete;
  JpegCompressor& operator=(const JpegCompressor&) = delete;

  void SetQuality(int quality) { quality_ = quality; }
  int Quality() const { return quality_; }
  jpeg_compress_struct* Info() { return &cinfo_; }
  JpegErrorManager* Errors() { return &errors_; }
  // The last libjpeg message (error or warning).
  const char* LastMessage() const { return errors_.message; }
  // Called after a libjpeg error: resets the object for the next image.
  void Abort() { jpeg_abort_compress(&cinfo_); }

  // The end of a compression: the destination's bytes and count after success; after a libjpeg error the
  // object is reset and the result is null.
  const unsigned char* Finish(bool ok, int* outLength);
  // Compresses rows of width x components bytes, top row first, at the current quality into the shared
  // destination, under the shared lock (hold it too while the bytes are used). A marker, when given, is
  // written as APP0 right after SOI and replaces the JFIF header. Returns the bytes in the destination and
  // their count, or null.
  const unsigned char* CompressRows(int width, int height, int components, const unsigned char* pixels,
                                    const unsigned char* marker, unsigned markerLength, int* outLength);

 private:
  jpeg_compress_struct cinfo_;
  JpegErrorManager errors_;
  int quality_;
  bool created_;
};
