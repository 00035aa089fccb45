/*
 * Decodes a JPEG from memory in two stages, so that the caller can size its buffer in between.
 * ReadHeader or ReadHeaderFor parses the header and leaves the data attached; ReadRows or Cancel
 * must then end the job and release the data. The source is shared and no lock is taken here, so
 * jobs of different objects must not interleave.
 */
#include "imaging/JpegDecompressor.h"

#include <cstring>

#include "imaging/JpegSharedIo.h"

JpegDecompressor::JpegDecompressor() : created_(false) {
  std::memset(&cinfo_, 0, sizeof(cinfo_));
  cinfo_.err = JpegErrorManagerInit(&errors_);
  jpeg_decompress_struct* cinfo = &cinfo_;
  created_ = JpegRunGuarded(&errors_, [cinfo] { jpeg_create_decompress(cinfo); });
  JpegSharedIo::Instance().Source().Attach(&cinfo_);
}

JpegDecompressor::~JpegDecompressor() {
  if (created_) jpeg_destroy_decompress(&cinfo_);
}

bool JpegDecompressor::ReadHeader(const unsigned char* data, size_t length) {
  if (!created_ || data == nullptr || length == 0) return false;
  JpegMemorySource& source = JpegSharedIo::Instance().Source();
  source.Attach(&cinfo_);
  source.SetData(data, length);
  jpeg_decompress_struct* cinfo = &cinfo_;
  int result = JPEG_SUSPENDED;
  const bool ok = JpegRunGuarded(&errors_, [cinfo, &result] { result = jpeg_read_header(cinfo, TRUE); });
  // A header that ran past the end of the data is refused even if libjpeg accepted it.
  if (!ok || result != JPEG_HEADER_OK || source.Truncated() || cinfo_.image_width == 0 ||
      cinfo_.image_height == 0) {
    Cancel();
    return false;
  }
  return true;
}

// Needs a successful ReadHeader and room for image_height rows of rowBytes. After a failure, some
// rows may already have been written.
bool JpegDecompressor::ReadRows(unsigned char* pixels, size_t rowBytes) {
  JpegMemorySource& source = JpegSharedIo::Instance().Source();
  jpeg_decompress_struct* cinfo = &cinfo_;
  const JDIMENSION expectedWidth = cinfo_.image_width;
  const JDIMENSION expectedHeight = cinfo_.image_height;
  bool complete = false;
  const bool ok = JpegRunGuarded(&errors_, [=, &complete] {
    jpeg_start_decompress(cinfo);
    // The caller sized the buffer from the header; a scaled or padded output must not overrun it.
    if (cinfo->output_width != expectedWidth || cinfo->output_height != expectedHeight ||
        static_cast<size_t>(cinfo->output_width) * cinfo->output_components > rowBytes) {
      return;
    }
    while (cinfo->output_scanline < cinfo->output_height) {
      JSAMPROW row = pixels + static_cast<size_t>(cinfo->output_scanline) * rowBytes;
      if (jpeg_read_scanlines(cinfo, &row, 1) != 1) return;
    }
    jpeg_finish_decompress(cinfo);
    // Reached only after the last row, so the early returns above count as failures although
    // libjpeg raised no error.
    complete = true;
  });
  const bool good = ok && complete && !source.Truncated();
  if (!good) Abort();
  // Clears the source on success too, so it does not keep the caller's data.
  source.Clear();
  return good;
}

bool JpegDecompressor::ReadHeaderFor(const unsigned char* data, int length, J_COLOR_SPACE colourOutput,
                                     bool* colour) {
  // The sign is checked before the cast, which would turn -1 into a huge size.
  if (length <= 0 || !ReadHeader(data, static_cast<size_t>(length))) return false;
  *colour = cinfo_.jpeg_color_space != JCS_GRAYSCALE;
  // The output colour space must be set between the header and the start of decoding. A grey image
  // stays grey whatever colourOutput asks for.
  cinfo_.out_color_space = *colour ? colourOutput : JCS_GRAYSCALE;
  return true;
}

void JpegDecompressor::Cancel() {
  Abort();
  JpegSharedIo::Instance().Source().Clear();
}

void JpegDecompressor::ClearSize(int* outWidth, int* outHeight, int* outColour) {
  if (outWidth != nullptr) *outWidth = 0;
  if (outHeight != nullptr) *outHeight = 0;
  if (outColour != nullptr) *outColour = 0;
}
