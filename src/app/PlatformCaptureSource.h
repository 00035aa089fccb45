// The capture loop's stream over the platform's capture library ("video/x-raw-yuv", UYVY at 5 frames per
// second with overlays off). Capture thread only.
#pragma once

#include "app/CaptureSource.h"

struct media_frame;
struct media_stream;

class PlatformCaptureSource : public CaptureSource {
 public:
  ~PlatformCaptureSource() override;
  bool Open(int channel, int width, int height) override;
  bool IsOpen() const override { return stream_ != nullptr; }
  const unsigned char* NextFrame() override;
  void ReleaseFrame() override;
  void Close() override;

 private:
  media_stream* stream_ = nullptr;
  media_frame* frame_ = nullptr;
};
