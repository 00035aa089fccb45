// Growable in-memory libjpeg destination: the buffer survives between compressions and only doubles.
// A compression's bytes stay valid until the next compression through the same destination.
#pragma once

#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

class JpegMemoryDestination {
 public:
  JpegMemoryDestination();
  ~JpegMemoryDestination();
  JpegMemoryDestination(const JpegMemoryDestination&) = delete;
  JpegMemoryDestination& operator=(const JpegMemoryDestination&) = delete;

  // Makes this the destination of a compression object.
  void Attach(j_compress_ptr cinfo);
  const unsigned char* Data() const { return buffer_; }
  size_t Length() const { return length_; }
  size_t Capacity() const { return capacity_; }

 private:
  struct Manager {
    jpeg_destination_mgr base;  // first member: libjpeg's pointer is cast back to Manager
    JpegMemoryDestination* owner;
  };
  static void InitDestination(j_compress_ptr cinfo);
  static boolean EmptyOutputBuffer(j_compress_ptr cinfo);
  static void TermDestination(j_compress_ptr cinfo);
  static JpegMemoryDestination* Owner(j_compress_ptr cinfo);

  Manager manager_;
  unsigned char* buffer_;
  size_t capacity_;
  size_t length_;
};
