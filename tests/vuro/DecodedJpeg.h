// A JPEG decoded whole to RGB with libjpeg, for the tests of what the simulated camera serves.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

struct DecodedJpeg {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // empty when the bytes do not decode
  const uint8_t* At(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
  // Whether pixel (x, y) is within tolerance of the colour in each of red, green and blue.
  ::testing::AssertionResult Near(int x, int y, int red, int green, int blue, int tolerance) const {
    const uint8_t* pixel = At(x, y);
    if (std::abs(pixel[0] - red) <= tolerance && std::abs(pixel[1] - green) <= tolerance &&
        std::abs(pixel[2] - blue) <= tolerance) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "(" << x << ", " << y << ") is " << int(pixel[0]) << "," << int(pixel[1])
                                         << "," << int(pixel[2]) << ", not " << red << "," << green << "," << blue;
  }
};

inline DecodedJpeg DecodeJpeg(const std::string& jpeg) {
  struct Errors {
    jpeg_error_mgr manager;
    jmp_buf jump;
  };
  jpeg_decompress_struct info;
  Errors errors;
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = [](j_common_ptr common) { longjmp(reinterpret_cast<Errors*>(common->err)->jump, 1); };
  DecodedJpeg decoded;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    return DecodedJpeg();
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.data()), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  decoded.width = static_cast<int>(info.output_width);
  decoded.height = static_cast<int>(info.output_height);
  decoded.rgb.resize(static_cast<size_t>(decoded.width) * decoded.height * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row[1] = {decoded.rgb.data() + static_cast<size_t>(info.output_scanline) * decoded.width * 3};
    jpeg_read_scanlines(&info, row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return decoded;
}
