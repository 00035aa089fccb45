/*
 * Decodes JPEG data in memory into packed grey or RGB rows, either in the caller's buffer or in a
 * new array. The public functions are thin wrappers over Decode, which holds the shared lock while
 * it reads the header, settles where the pixels go, decodes the rows and reports the size.
 */
#include "imaging/JpegFrameDecompressor.h"

#include <mutex>
#include <new>

#include "imaging/JpegSharedIo.h"

JpegFrameDecompressor& JpegFrameDecompressor::Instance() {
  static JpegFrameDecompressor instance;
  return instance;
}

namespace {

// Decodes into pixels (capacity bytes) or, when pixels is null, into a new[] array of the image's size.
unsigned char* Decode(JpegFrameDecompressor* decompressor, const unsigned char* data, int length,
                      unsigned char* pixels, size_t capacity, int* outWidth, int* outHeight, int* outColour) {
  JpegDecompressor::ClearSize(outWidth, outHeight, outColour);
  if (decompressor == nullptr) return nullptr;
  std::lock_guard<std::recursive_mutex> hold(JpegSharedIo::Instance().Lock());
  bool colour = false;
  if (!decompressor->ReadHeaderFor(data, length, JCS_RGB, &colour)) return nullptr;
  jpeg_decompress_struct* cinfo = decompressor->Info();
  const int bytesPerPixel = colour ? 3 : 1;
  const long long pixelCount = static_cast<long long>(cinfo->image_width) * cinfo->image_height;
  // A 640 x 480 colour image has 307200 pixels and needs 921600 bytes; a grey one needs 307200.
  const size_t needed = static_cast<size_t>(pixelCount) * bytesPerPixel;
  unsigned char* target = pixels;
  if (target == nullptr) {
    // The pixel limit guards only this allocation; a caller's buffer is bounded by its capacity
    // instead. An image over the limit leaves target null and takes the Cancel path below.
    if (pixelCount <= kJpegMaxDecodedPixels) target = new (std::nothrow) unsigned char[needed];
  } else if (needed > capacity) {
    target = nullptr;
  }
  if (target == nullptr) {
    // The header has been read, so the decompressor is in the middle of an image and has to be
    // reset before its next use.
    decompressor->Cancel();
    return nullptr;
  }
  if (!decompressor->ReadRows(target, static_cast<size_t>(cinfo->image_width) * bytesPerPixel)) {
    // Only an array made here is freed. A caller's buffer stays with the caller and may already
    // hold some decoded rows.
    if (target != pixels) delete[] target;
    return nullptr;
  }
  // Written only after a full decode, so a failure inside Decode leaves the zeros from ClearSize.
  if (outWidth != nullptr) *outWidth = static_cast<int>(cinfo->image_width);
  if (outHeight != nullptr) *outHeight = static_cast<int>(cinfo->image_height);
  if (outColour != nullptr) *outColour = colour ? 1 : 0;
  return target;
}

}  // namespace

unsigned char* JpegDecompress(const unsigned char* data, int length, unsigned char* pixels, size_t capacity) {
  // Null would make Decode allocate an array that this caller does not expect to own.
  if (pixels == nullptr) return nullptr;
  return Decode(&JpegFrameDecompressor::Instance(), data, length, pixels, capacity, nullptr, nullptr, nullptr);
}

unsigned char* JpegDecompressToNew(const unsigned char* data, int length) {
  return Decode(&JpegFrameDecompressor::Instance(), data, length, nullptr, 0, nullptr, nullptr, nullptr);
}

unsigned char* JpegDecompressWithSize(JpegFrameDecompressor* decompressor, const unsigned char* data, int length,
                                      int* outWidth, int* outHeight, int* outColour) {
  return Decode(decompressor, data, length, nullptr, 0, outWidth, outHeight, outColour);
}

unsigned char* JpegDecompressIntoWithSize(JpegFrameDecompressor* decompressor, const unsigned char* data,
                                          int length, unsigned char* pixels, size_t capacity, int* outWidth,
                                          int* outHeight, int* outColour) {
  if (pixels == nullptr) return nullptr;
  return Decode(decompressor, data, length, pixels, capacity, outWidth, outHeight, outColour);
}
