/*
 * Compresses packed grey or RGB rows to JPEG in a memory destination shared through JpegSharedIo.
 * CompressRows attaches the destination, runs the libjpeg sequence under a guard and hands the
 * outcome to Finish, which returns the bytes or resets the object. The result lies in the shared
 * destination, so the next compression there can replace it.
 */
#include "imaging/JpegCompressor.h"

#include <cstring>
#include <mutex>

#include "imaging/JpegSharedIo.h"

JpegCompressor::JpegCompressor() : quality_(50), created_(false) {
  std::memset(&cinfo_, 0, sizeof(cinfo_));
  cinfo_.err = JpegErrorManagerInit(&errors_);
  jpeg_compress_struct* cinfo = &cinfo_;
  created_ = JpegRunGuarded(&errors_, [cinfo] { jpeg_create_compress(cinfo); });
  // Attached after creation because jpeg_create_compress clears the struct apart from its error
  // manager.
  JpegSharedIo::Instance().Destination().Attach(&cinfo_);
}

JpegCompressor::~JpegCompressor() {
  if (created_) jpeg_destroy_compress(&cinfo_);
}

const unsigned char* JpegCompressor::CompressRows(int width, int height, int components,
                                                  const unsigned char* pixels, const unsigned char* marker,
                                                  unsigned markerLength, int* outLength) {
  if (outLength != nullptr) *outLength = 0;
  if (!created_ || pixels == nullptr || width <= 0 || height <= 0 || width > JPEG_MAX_DIMENSION ||
      height > JPEG_MAX_DIMENSION || (components != 1 && components != 3)) {
    return nullptr;
  }
  // The mutex is recursive, so a caller already holding it to use the bytes afterwards can still
  // call this.
  std::lock_guard<std::recursive_mutex> hold(JpegSharedIo::Instance().Lock());
  JpegSharedIo::Instance().Destination().Attach(&cinfo_);
  jpeg_compress_struct* cinfo = &cinfo_;
  const int quality = quality_;
  const size_t rowBytes = static_cast<size_t>(width) * components;
  const bool ok = JpegRunGuarded(&errors_, [=] {
    cinfo->image_width = static_cast<JDIMENSION>(width);
    cinfo->image_height = static_cast<JDIMENSION>(height);
    cinfo->input_components = components;
    cinfo->in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, quality, TRUE);
    // Must follow jpeg_set_defaults, which turns the JFIF header back on.
    if (marker != nullptr) cinfo->write_JFIF_header = FALSE;
    jpeg_start_compress(cinfo, TRUE);
    // libjpeg takes extra markers only between the start and the first scanline.
    if (marker != nullptr) jpeg_write_marker(cinfo, JPEG_APP0, marker, markerLength);
    while (cinfo->next_scanline < cinfo->image_height) {
      // Rows have no padding: at width 640 with 3 components, row 2 starts at byte 3840. The cast
      // only satisfies libjpeg's non-const row type.
      JSAMPROW row = const_cast<unsigned char*>(pixels) + cinfo->next_scanline * rowBytes;
      jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
  });
  return Finish(ok, outLength);
}

const unsigned char* JpegCompressor::Finish(bool ok, int* outLength) {
  if (!ok) {
    Abort();
    return nullptr;
  }
  const JpegMemoryDestination& destination = JpegSharedIo::Instance().Destination();
  if (outLength != nullptr) *outLength = static_cast<int>(destination.Length());
  return destination.Data();
}
