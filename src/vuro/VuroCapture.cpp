/*
 * Puts opaque C handles around the platform's capture device. Opening binds a stream to the device
 * of the platform running at that moment; frames are taken, and the stream is closed, through that
 * same binding. Each frame handle owns its frame apart from the stream and needs its own
 * capture_frame_free.
 */
#include "vuro/VuroCapture.h"

#include <memory>

#include "vuro/CaptureDevice.h"
#include "vuro/Platform.h"

struct media_stream {
  // Borrowed from the platform, which has to outlive the open stream.
  vuro::CaptureDevice* device;
  std::unique_ptr<vuro::CaptureStream> stream;
};

struct media_frame {
  std::unique_ptr<vuro::CaptureFrame> frame;
};

extern "C" {

media_stream* capture_open_stream(const char* media_type, const char* media_props) {
  vuro::Platform* platform = vuro::Platform::Current();
  if (!platform) return nullptr;
  std::string reason;
  std::unique_ptr<vuro::CaptureStream> stream = platform->Capture().Open(media_type, media_props, &reason);
  if (!stream) return nullptr;
  return new media_stream{&platform->Capture(), std::move(stream)};
}

media_frame* capture_get_frame(media_stream* stream) {
  if (!stream) return nullptr;
  std::unique_ptr<vuro::CaptureFrame> frame = stream->device->NextFrame(*stream->stream);
  if (!frame) return nullptr;
  return new media_frame{std::move(frame)};
}

// The handle's const does not reach through the unique_ptr, so the caller gets a writable pointer.
void* capture_frame_data(const media_frame* frame) { return frame ? frame->frame->data.data() : nullptr; }

size_t capture_frame_width(const media_frame* frame) { return frame ? static_cast<size_t>(frame->frame->width) : 0; }

size_t capture_frame_height(const media_frame* frame) {
  return frame ? static_cast<size_t>(frame->frame->height) : 0;
}

size_t capture_frame_stride(const media_frame* frame) {
  return frame ? static_cast<size_t>(frame->frame->stride) : 0;
}

void capture_frame_free(media_frame* frame) { delete frame; }

int capture_close_stream(media_stream* stream) {
  if (!stream) return -1;
  stream->device->Close(std::move(stream->stream));
  delete stream;
  return 0;
}
}
