// In-memory libjpeg source over a caller's bytes, set before a decompression and cleared after it.
// Running out of bytes ends the stream with an EOI marker and marks the data as truncated.
#pragma once

#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

class JpegMemorySource {
 public:
  JpegMemorySource();
  JpegMemorySource(const JpegMemorySource&) = delete;
  JpegMemorySource& operator=(const JpegMemorySource&) = delete;

  // Makes this the source of a decompression object.
  void Attach(j_decompress_ptr cinfo);
  void SetData(const unsigned char* data, size_t length);
  void Clear() { SetData(nullptr, 0); }
  // True when a read went past the end of the data since SetData.
  bool Truncated() const { return truncated_; }

 private:
  struct Manager {
    jpeg_source_mgr base;  // first member: libjpeg's pointer is cast back to Manager
    JpegMemorySource* owner;
  };
  static void InitSource(j_decompress_ptr cinfo);
  static boolean FillInputBuffer(j_decompress_ptr cinfo);
  static void SkipInputData(j_decompress_ptr cinfo, long count);
  static void TermSource(j_decompress_ptr cinfo);
  static JpegMemorySource* Owner(j_decompress_ptr cinfo);

  Manager manager_;
  const unsigned char* data_;
  size_t length_;
  bool truncated_;
};
