// NetCamera: a frame source fed with image elements of VNX messages (a base64 grey JPEG in "Bits"); a frame
// that arrives before the previous one was taken is dropped. The new-frame flag is the only hand-over between
// the thread that calls OnImage and the one that takes frames (one of each).
#pragma once

#include <atomic>
#include <vector>

#include "sequence/Camera.h"

class IXML_Node;

class NetCamera : public Camera {
 public:
  // Two frame buffers of width x height bytes (one byte per pixel).
  NetCamera(float frameRate, int width, int height, int unused);

  // Makes the element's picture the current frame; anything but a grey JPEG of exactly width x height is
  // ignored with one console line. 1.
  int OnImage(IXML_Node* element);

  int HasNewFrame() override;
  unsigned char* GetFrame() override { return current_.data(); }
  int GetWidth() override { return width_; }
  int GetHeight() override { return height_; }
  float GetFrameRate() override { return frameRate_; }
  void Release() override;
  // Operation 3 answers 1; the others their constant.
  int Operation(int number) override { return number == 3 ? 1 : CameraConstantResult(number); }

 private:
  float frameRate_;
  int width_;
  int height_;
  std::vector<unsigned char> spare_;
  std::vector<unsigned char> current_;
  std::atomic<bool> newFrame_{false};
};
