/*
 * Decodes a JPEG held in memory into a new array: grey images come out as decoded, colour ones
 * packed to two bytes per pixel. JpegDecompressBuffer asks for YCbCr when it reads the header,
 * sizes its arrays from the header, reads the rows and only then packs colour into a second array.
 * It holds the lock of the shared JPEG I/O from before the header is read until it returns.
 */
#include "imaging/JpegStampDecompressor.h"

#include <memory>
#include <new>

#include "imaging/JpegSharedIo.h"

JpegStampDecompressor& JpegStampDecompressor::Instance() {
  static JpegStampDecompressor instance;
  return instance;
}

std::mutex& JpegStampDecompressorLock() {
  static std::mutex lock;
  return lock;
}

namespace {

// Pixel pairs (Y0 Cb0 Cr0, Y1 Cb1 Cr1) become Cb0 Y0 Cr1 Y1; a last lone pixel becomes Cb Y.
void PackYCbCr422(const unsigned char* ycc, size_t pixelCount, unsigned char* out) {
  size_t p = 0;
  for (; p + 1 < pixelCount; p += 2) {
    const unsigned char* a = ycc + 3 * p;
    const unsigned char* b = a + 3;
    unsigned char* o = out + 2 * p;
    // The pair keeps Cb of its first pixel and Cr of its second, with no averaging. Pairs run on
    // through the whole image, so a lone pixel is left only at its very end.
    o[0] = a[1];
    o[1] = a[0];
    o[2] = b[2];
    o[3] = b[0];
  }
  if (p < pixelCount) {
    out[2 * p] = ycc[3 * p + 1];
    out[2 * p + 1] = ycc[3 * p];
  }
}

}  // namespace

unsigned char* JpegDecompressBuffer(JpegStampDecompressor* decompressor, const unsigned char* data, int length,
                                    int* outWidth, int* outHeight, int* outColour) {
  JpegDecompressor::ClearSize(outWidth, outHeight, outColour);
  if (decompressor == nullptr) return nullptr;
  std::lock_guard<std::recursive_mutex> hold(JpegSharedIo::Instance().Lock());
  bool colour = false;
  if (!decompressor->ReadHeaderFor(data, length, JCS_YCbCr, &colour)) return nullptr;
  jpeg_decompress_struct* cinfo = decompressor->Info();
  const size_t width = cinfo->image_width;
  const size_t pixelCount = width * cinfo->image_height;
  const size_t componentCount = colour ? 3 : 1;
  std::unique_ptr<unsigned char[]> rows;
  std::unique_ptr<unsigned char[]> result;
  if (pixelCount <= static_cast<size_t>(kJpegMaxDecodedPixels)) {
    rows.reset(new (std::nothrow) unsigned char[pixelCount * componentCount]);
    if (colour) result.reset(new (std::nothrow) unsigned char[pixelCount * 2]);
  }
  // An image above the pixel limit also arrives here, because rows was never allocated. The header
  // has already been read, so the decompression is cancelled before leaving.
  if (!rows || (colour && !result)) {
    decompressor->Cancel();
    return nullptr;
  }
  if (!decompressor->ReadRows(rows.get(), width * componentCount)) return nullptr;
  if (colour) {
    PackYCbCr422(rows.get(), pixelCount, result.get());
  } else {
    result = std::move(rows);
  }
  if (outWidth != nullptr) *outWidth = static_cast<int>(width);
  if (outHeight != nullptr) *outHeight = static_cast<int>(cinfo->image_height);
  if (outColour != nullptr) *outColour = colour ? 1 : 0;
  // The caller now owns the array and frees it with delete[].
  return result.release();
}
