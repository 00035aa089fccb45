/*
 * Holds one stream of the capture library and at most one frame taken from it. NextFrame gives the
 * previous frame back before it fetches the next, and Close frees the frame before the stream it
 * came from.
 */
#include "app/PlatformCaptureSource.h"

#include <cstdio>

#include "vuro/VuroCapture.h"

PlatformCaptureSource::~PlatformCaptureSource() { Close(); }

bool PlatformCaptureSource::Open(int channel, int width, int height) {
  // Opening again replaces the stream, so a channel or size change needs no Close first.
  Close();
  char options[1024];
  if (channel == 1) {
    std::snprintf(options, sizeof options, "resolution=%dx%d&sdk_format=UYVY&fps=5&overlays=off", width, height);
  } else {
    std::snprintf(options, sizeof options, "resolution=%dx%d&sdk_format=UYVY&fps=5&camera=%d&overlays=off", width,
                  height, channel);
  }
  stream_ = capture_open_stream("video/x-raw-yuv", options);
  return stream_ != nullptr;
}

// The pixels belong to frame_: the pointer is dead after the next NextFrame, ReleaseFrame or
// Close.
const unsigned char* PlatformCaptureSource::NextFrame() {
  ReleaseFrame();
  if (stream_ == nullptr) return nullptr;
  frame_ = capture_get_frame(stream_);
  return frame_ ? static_cast<const unsigned char*>(capture_frame_data(frame_)) : nullptr;
}

void PlatformCaptureSource::ReleaseFrame() {
  if (frame_ != nullptr) capture_frame_free(frame_);
  frame_ = nullptr;
}

void PlatformCaptureSource::Close() {
  ReleaseFrame();
  if (stream_ != nullptr) capture_close_stream(stream_);
  stream_ = nullptr;
}
