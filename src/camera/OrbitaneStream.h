// One overlay on one encoded video stream: its sizes, the scale from analysis to buffer pixels, the local pixels
// that drawing writes and, once the overlay service gave them, the overlay's path, id, buffer handle and mapping.
// Subclasses write pixels in one chip generation's layout. Used on the overlay client's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class OrbitaneOverlay;

class OrbitaneStream {
 public:
  // One label record of the lane pass: lane id text, position and the lane's parking threshold in seconds.
  struct Label {
    std::string laneId;
    int x = 0;
    int y = 0;
    int thresholdSec = 60;
  };

  // Sizes from the stream's resolution (1 to 8192 each); the overlay is width x height, exchanged for a rotation
  // of 90 or 270, and the buffer that raised to multiples of 16. The owner may be null (drawing only).
  OrbitaneStream(int streamId, int width, int height, bool argbSwap, int rotation, OrbitaneOverlay* owner);
  virtual ~OrbitaneStream();
  OrbitaneStream(const OrbitaneStream&) = delete;
  OrbitaneStream& operator=(const OrbitaneStream&) = delete;

  // Writes palette index 0 to 15 at buffer pixel (x, y); outside the buffer nothing happens. Without overwrite
  // a pixel holding 1 to 7 keeps its value.
  virtual void PutPixel(int x, int y, int index, bool overwrite) = 0;
  // PutPixel for coordinates of any size.
  void Plot(int64_t x, int64_t y, int index, bool overwrite);
  // Sets every pixel to 0 (transparent).
  virtual void Clear();

  int StreamId() const { return streamId_; }
  int BufferWidth() const { return bufferWidth_; }
  int BufferHeight() const { return bufferHeight_; }
  int OverlayWidth() const { return overlayWidth_; }
  int OverlayHeight() const { return overlayHeight_; }
  bool ArgbSwap() const { return argbSwap_; }
  int Rotation() const { return rotation_; }
  bool Turned() const { return rotation_ == 90 || rotation_ == 270; }
  // Bytes of the pixel buffer: (buffer width / 16) x (buffer height / 16) x 128.
  size_t BufferLength() const { return pixels_.size(); }
  const std::vector<uint8_t>& Pixels() const { return pixels_; }
  std::vector<uint8_t>& Pixels() { return pixels_; }

  // The scale N / D from analysis to buffer pixels (D is never 0).
  int64_t ScaleNumerator() const { return scaleN_; }
  int64_t ScaleDenominator() const { return scaleD_; }
  void SetScale(int64_t numerator, int64_t denominator);

  // What the overlay service handed out (empty, -1, -1, null until then).
  std::string overlayPath;
  int overlayId = -1;
  int bufferHandle = -1;
  uint8_t* mapping = nullptr;  // length BufferLength() + 64, header first
  bool removed = false;
  bool drawn = false;
  std::vector<Label> labels;
  OrbitaneOverlay* owner() const { return owner_; }
  // True when drawing can reach the service: an overlay, a buffer and its mapping.
  bool Usable() const { return overlayId >= 0 && bufferHandle >= 0 && mapping != nullptr; }

 protected:
  // Writes the high or low nibble of one byte of the pixels by the overwrite rule.
  void WriteNibble(size_t offset, bool high, int index, bool overwrite);

  std::vector<uint8_t> pixels_;

 private:
  int streamId_;
  int bufferWidth_;
  int bufferHeight_;
  int overlayWidth_;
  int overlayHeight_;
  bool argbSwap_;
  int rotation_;
  int64_t scaleN_ = 1;
  int64_t scaleD_ = 1;
  OrbitaneOverlay* owner_;
};
