/*
 * Builds a video picture from a UYVY frame, draws palette overlays on it and encodes the result as
 * JPEG. The picture holds three bytes per pixel (Y, Cb, Cr) at full resolution from start to end,
 * so palette colours are converted once to the same terms and blending needs no conversion per
 * pixel. Overlays are stored as 16 x 16 tiles with 4 bits per pixel and are placed through edge
 * tables, which handle both stretching and clipping. Layers composed one after another onto the
 * same picture stack in call order.
 */
#include "vuro/OverlayComposer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
// libjpeg's header needs FILE and size_t declared first.
#include <jpeglib.h>

#include "vuro/JpegErrorExit.h"

namespace vuro {

namespace {

constexpr int kTile = 16;
constexpr size_t kTileBytes = 128;

uint8_t Clamp(double value) { return static_cast<uint8_t>(std::min(255.0, std::max(0.0, value + 0.5))); }

// A palette colour in the picture's terms.
struct Ink {
  uint8_t y = 0;
  uint8_t cb = 128;
  uint8_t cr = 128;
  int alpha = 0;
};

Ink InkOf(const PaletteEntry& entry) {
  const double r = entry.red, g = entry.green, b = entry.blue;
  Ink ink;
  ink.y = Clamp(0.299 * r + 0.587 * g + 0.114 * b);
  ink.cb = Clamp(-0.168736 * r - 0.331264 * g + 0.5 * b + 128);
  ink.cr = Clamp(0.5 * r - 0.418688 * g - 0.081312 * b + 128);
  ink.alpha = entry.alpha;
  return ink;
}

uint8_t Blend(uint8_t ink, uint8_t under, int alpha) {
  // Adding 127 before the division rounds to nearest. Alpha 255 gives exactly the ink and alpha 0
  // exactly the pixel beneath.
  return static_cast<uint8_t>((ink * alpha + under * (255 - alpha) + 127) / 255);
}

// Most of an overlay is transparent: whole empty tiles are passed over at once.
bool EmptyTile(const uint8_t* tile) {
  // Copied into words because the tile's bytes carry no promise of 8-byte alignment.
  uint64_t words[kTileBytes / 8];
  std::memcpy(words, tile, kTileBytes);
  uint64_t any = 0;
  for (uint64_t word : words) any |= word;
  return any == 0;
}

// Picture columns (or rows) [edges[i], edges[i + 1]) show the overlay's column (or row) i.
std::vector<int> Edges(int overlaySide, int pictureSide, int position) {
  // One entry more than the side, so that the last column also has an end.
  std::vector<int> edges(static_cast<size_t>(overlaySide) + 1);
  for (int i = 0; i <= overlaySide; ++i) {
    // A negative position stretches the overlay over the whole side: 16 columns on 40 give edges
    // 0, 2, 5, 7, so column 1 covers picture columns 2 to 4. When shrinking, neighbouring edges
    // can be equal and that column is not drawn. Otherwise the scale is 1:1, and the cap at the
    // picture's side leaves empty ranges for whatever lies beyond it.
    const int64_t at = position < 0 ? int64_t{i} * pictureSide / overlaySide : int64_t{position} + i;
    edges[static_cast<size_t>(i)] = static_cast<int>(std::min<int64_t>(at, pictureSide));
  }
  return edges;
}

}  // namespace

size_t OverlayBufferBytes(int width, int height) {
  // Both sides must be whole tiles; 0 marks a size that cannot be used. A 32 x 16 overlay has two
  // tiles and takes 256 bytes.
  if (width <= 0 || height <= 0 || width % kTile != 0 || height % kTile != 0) return 0;
  return size_t{1} * static_cast<size_t>(width / kTile) * static_cast<size_t>(height / kTile) * kTileBytes;
}

void PictureFromUyvy(const uint8_t* uyvy, int srcWidth, int srcHeight, int width, int height, VideoPicture* picture) {
  picture->width = width;
  picture->height = height;
  picture->ycc.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  std::vector<int> column(static_cast<size_t>(width));
  // Nearest-neighbour scaling; the column mapping is the same for each row, so it is worked out
  // once.
  for (int x = 0; x < width; ++x) column[static_cast<size_t>(x)] = static_cast<int>(int64_t{x} * srcWidth / width);
  uint8_t* out = picture->ycc.data();
  for (int y = 0; y < height; ++y) {
    const size_t sourceRow = static_cast<size_t>(int64_t{y} * srcHeight / height);
    const uint8_t* row = uyvy + sourceRow * static_cast<size_t>(srcWidth) * 2;
    for (int x = 0; x < width; ++x) {
      const int source = column[static_cast<size_t>(x)];
      // Chroma sits at the start of the even pixel's group. Source pixel 5 takes Cb and Cr from
      // bytes 8 and 10, and its own luma from byte 11.
      const uint8_t* pair = row + static_cast<size_t>(source & ~1) * 2;
      *out++ = row[static_cast<size_t>(source) * 2 + 1];
      *out++ = pair[0];
      *out++ = pair[2];
    }
  }
}

void ComposeOverlay(const OverlayLayer& layer, const OverlayPalette& palette, VideoPicture* picture) {
  const size_t bytes = OverlayBufferBytes(layer.width, layer.height);
  // The buffer must match the layer's size exactly, since the loops below walk it without further
  // checks.
  if (!layer.pixels || bytes == 0 || layer.pixels->size() != bytes || picture->width <= 0 || picture->height <= 0) {
    return;
  }
  std::array<Ink, 16> inks;
  bool visible = false;
  for (size_t i = 0; i < inks.size(); ++i) {
    inks[i] = InkOf(palette[i]);
    visible = visible || inks[i].alpha > 0;
  }
  if (!visible) return;
  // One negative coordinate is enough to stretch the layer in both directions.
  const bool fit = layer.x < 0 || layer.y < 0;
  const std::vector<int> columns = Edges(layer.width, picture->width, fit ? -1 : layer.x);
  const std::vector<int> rows = Edges(layer.height, picture->height, fit ? -1 : layer.y);
  const size_t stride = static_cast<size_t>(picture->width) * 3;
  const int tilesAcross = layer.width / kTile;
  const uint8_t* tile = layer.pixels->data();
  for (int ty = 0; ty < layer.height / kTile; ++ty) {
    // The tile pointer advances in the loop header, so skipping an empty tile still moves on to
    // the next.
    for (int tx = 0; tx < tilesAcross; ++tx, tile += kTileBytes) {
      if (EmptyTile(tile)) continue;
      for (int r = 0; r < kTile; ++r) {
        const size_t oy = static_cast<size_t>(ty * kTile + r);
        for (int b = 0; b < kTile / 2; ++b) {
          const uint8_t pair = tile[r * 8 + b];
          if (pair == 0) continue;
          for (int half = 0; half < 2; ++half) {
            // The low four bits are the left pixel: 0x21 draws entry 1, then entry 2 to its right.
            const Ink& ink = inks[half == 0 ? pair & 0x0F : pair >> 4];
            if (ink.alpha == 0) continue;
            const size_t ox = static_cast<size_t>(tx * kTile + b * 2 + half);
            for (int py = rows[oy]; py < rows[oy + 1]; ++py) {
              uint8_t* at = picture->ycc.data() + static_cast<size_t>(py) * stride;
              for (int px = columns[ox]; px < columns[ox + 1]; ++px) {
                uint8_t* pixel = at + static_cast<size_t>(px) * 3;
                pixel[0] = Blend(ink.y, pixel[0], ink.alpha);
                pixel[1] = Blend(ink.cb, pixel[1], ink.alpha);
                pixel[2] = Blend(ink.cr, pixel[2], ink.alpha);
              }
            }
          }
        }
      }
    }
  }
}

bool EncodeJpeg(const VideoPicture& picture, int quality, std::string* jpeg) {
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.ycc.size() != static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height) * 3) {
    return false;
  }
  jpeg_compress_struct info;
  JpegErrorExit errors;
  info.err = errors.Install();
  // Filled by libjpeg through their addresses, so they hold their values when an error jumps back.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // Set before the first libjpeg call, as an error in any of them jumps here.
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(picture.width);
  info.image_height = static_cast<JDIMENSION>(picture.height);
  info.input_components = 3;
  info.in_color_space = JCS_YCbCr;
  // The defaults depend on in_color_space, so it must be set first; the quality follows because
  // the defaults would overwrite it.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, std::min(100, std::max(1, quality)), TRUE);
  jpeg_start_compress(&info, TRUE);
  const size_t stride = static_cast<size_t>(picture.width) * 3;
  while (info.next_scanline < info.image_height) {
    // libjpeg's row type is not const, but compression only reads the samples.
    JSAMPROW row[1] = {const_cast<JSAMPLE*>(picture.ycc.data() + info.next_scanline * stride)};
    jpeg_write_scanlines(&info, row, 1);
  }
  jpeg_finish_compress(&info);
  // Buffer and size are final only after jpeg_finish_compress, which flushes the remaining output.
  jpeg->assign(reinterpret_cast<const char*>(buffer), size);
  jpeg_destroy_compress(&info);
  // The memory destination leaves its buffer to the caller, and destroying the compressor does not
  // free it.
  std::free(buffer);
  return true;
}

}  // namespace vuro
