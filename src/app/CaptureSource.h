// The capture stream as the loop sees it: open one channel at a size, take frames one at a time, close.
// Used only from the capture thread; a frame stays valid until ReleaseFrame.
#pragma once

class CaptureSource {
 public:
  virtual ~CaptureSource() = default;
  // One attempt; false when the platform refuses the stream.
  virtual bool Open(int channel, int width, int height) = 0;
  virtual bool IsOpen() const = 0;
  // The next frame's bytes (UYVY, stride 2 x width), or null: the stream broke or ended.
  virtual const unsigned char* NextFrame() = 0;
  virtual void ReleaseFrame() = 0;
  virtual void Close() = 0;
};
