/*
 * Decodes JPEG files into UYVY, one scanline at a time. The folder is listed once, in the
 * constructor, and frame n is simply the nth sorted name, so files added later are not seen.
 * libjpeg reports fatal errors by jumping back into the decoder, which then releases its state and
 * the file and returns false.
 */
#include "vuro/JpegFolderSource.h"

#include <csetjmp>
#include <cstdio>
// libjpeg's header needs FILE and size_t declared first.
#include <jpeglib.h>

#include <algorithm>

#include "vuro/JpegErrorExit.h"

namespace vuro {

namespace {

// Adding 0.5 makes the truncating cast round to nearest: 127.6 becomes 128.1 and is stored as 128.
uint8_t Clamp(double value) { return static_cast<uint8_t>(std::min(255.0, std::max(0.0, value + 0.5))); }

}  // namespace

bool DecodeJpegFile(const std::string& path, SourceFrame* frame, std::string* error) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    *error = "cannot open " + path;
    return false;
  }
  jpeg_decompress_struct info;
  JpegErrorExit errors;
  info.err = errors.Install();
  // What is filled after setjmp is declared before it, so that longjmp skips no destructor.
  frame->uyvy.clear();
  std::vector<JSAMPLE> row;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    std::fclose(file);
    *error = path + ": " + errors.message;
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  // UYVY shares chroma between two pixels, so the width is rounded down to even: 641 becomes 640.
  int width = static_cast<int>(info.output_width) & ~1;
  int height = static_cast<int>(info.output_height);
  if (width < 2 || height < 1 || width > 8192 || height > 8192) {
    jpeg_destroy_decompress(&info);
    std::fclose(file);
    *error = path + ": unusable size " + std::to_string(info.output_width) + "x" + std::to_string(height);
    return false;
  }
  frame->width = width;
  frame->height = height;
  frame->uyvy.assign(static_cast<size_t>(width) * height * 2, 0);
  // libjpeg writes the full output width, including a column dropped from the frame, so the row is
  // sized by that and not by the even width.
  row.resize(static_cast<size_t>(info.output_width) * 3);
  while (info.output_scanline < info.output_height) {
    // Taken before the read, because jpeg_read_scanlines advances output_scanline.
    size_t y = info.output_scanline;
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&info, rows, 1);
    uint8_t* out = frame->uyvy.data() + y * static_cast<size_t>(width) * 2;
    for (int x = 0; x < width; x += 2) {
      const JSAMPLE* a = &row[static_cast<size_t>(x) * 3];
      const JSAMPLE* b = a + 3;
      // Each pair keeps two luma values but only one Cb and Cr, computed from the average colour
      // of both pixels.
      double r = (a[0] + b[0]) / 2.0, g = (a[1] + b[1]) / 2.0, bl = (a[2] + b[2]) / 2.0;
      out[x * 2 + 0] = Clamp(-0.168736 * r - 0.331264 * g + 0.5 * bl + 128);
      out[x * 2 + 1] = Clamp(0.299 * a[0] + 0.587 * a[1] + 0.114 * a[2]);
      out[x * 2 + 2] = Clamp(0.5 * r - 0.418688 * g - 0.081312 * bl + 128);
      out[x * 2 + 3] = Clamp(0.299 * b[0] + 0.587 * b[1] + 0.114 * b[2]);
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  std::fclose(file);
  return true;
}

JpegFolderSource::JpegFolderSource(const std::string& folder)
    : folder_(folder), names_(ListFolder(folder, {".jpg", ".jpeg"})) {}

bool JpegFolderSource::Read(size_t n, SourceFrame* frame, std::string* error) {
  return DecodeJpegFile(folder_ + "/" + names_[n], frame, error);
}

}  // namespace vuro
