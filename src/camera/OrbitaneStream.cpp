/*
 * Sizes a stream's overlay and 4-bit pixel buffer and supplies the steps that layouts share. Plot
 * filters wide coordinates before the subclass's PutPixel, which can store through WriteNibble.
 * Sizes stay fixed after construction; Clear changes only contents.
 */
#include "camera/OrbitaneStream.h"

#include <algorithm>
#include <climits>

namespace {

int RoundUp16(int value) { return (value + 15) / 16 * 16; }

}  // namespace

OrbitaneStream::OrbitaneStream(int streamId, int width, int height, bool argbSwap, int rotation,
                               OrbitaneOverlay* owner)
    : streamId_(streamId), argbSwap_(argbSwap), rotation_(rotation), owner_(owner) {
  width = std::clamp(width, 1, 8192);
  height = std::clamp(height, 1, 8192);
  const bool turned = rotation == 90 || rotation == 270;
  overlayWidth_ = turned ? height : width;
  overlayHeight_ = turned ? width : height;
  // 1920 x 1080 turned by 90 gives a 1080 x 1920 overlay, a 1088 x 1920 buffer and 68 * 120 * 128
  // = 1044480 bytes.
  bufferWidth_ = RoundUp16(overlayWidth_);
  bufferHeight_ = RoundUp16(overlayHeight_);
  pixels_.assign(static_cast<size_t>(bufferWidth_ / 16) * (bufferHeight_ / 16) * 128, 0);
}

OrbitaneStream::~OrbitaneStream() = default;

void OrbitaneStream::Plot(int64_t x, int64_t y, int index, bool overwrite) {
  // Tested in 64 bits, because narrowing first could wrap a far-off coordinate into the buffer.
  if (x < 0 || y < 0 || x >= bufferWidth_ || y >= bufferHeight_) return;
  PutPixel(static_cast<int>(x), static_cast<int>(y), index, overwrite);
}

// Outlines are drawn without overwrite, so they never cover the strokes and glyphs (1 to 7) they surround.
void OrbitaneStream::WriteNibble(size_t offset, bool high, int index, bool overwrite) {
  uint8_t& byte = pixels_[offset];
  const int old = high ? byte >> 4 : byte & 0x0F;
  if (!overwrite && old >= 1 && old <= 7) return;
  const int value = index & 0x0F;
  byte = static_cast<uint8_t>(high ? (byte & 0x0F) | (value << 4) : (byte & 0xF0) | value);
}

void OrbitaneStream::Clear() { std::fill(pixels_.begin(), pixels_.end(), 0); }

void OrbitaneStream::SetScale(int64_t numerator, int64_t denominator) {
  // An invalid ratio becomes 1 / 1, so the denominator stays positive.
  if (denominator <= 0 || numerator < 0) {
    numerator = 1;
    denominator = 1;
  }
  scaleN_ = numerator;
  scaleD_ = denominator;
}
