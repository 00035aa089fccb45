// The camera platform's video capture calls as the main loop makes them: open a stream by media type and
// options, take frames (UYVY, stride 2 x width) and give them back, close the stream. Served by the platform.
#pragma once

#include <stddef.h>

extern "C" {

typedef struct media_stream media_stream;
typedef struct media_frame media_frame;

// "video/x-raw-yuv" and "resolution=<W>x<H>&sdk_format=UYVY&fps=<n>[&camera=<c>]&overlays=off"; null when the
// platform refuses (the reason is in its "capture" journal) or no platform runs.
media_stream* capture_open_stream(const char* media_type, const char* media_props);
// The next frame; null at a source end without loop or a scripted null frame.
media_frame* capture_get_frame(media_stream* stream);
void* capture_frame_data(const media_frame* frame);
size_t capture_frame_width(const media_frame* frame);
size_t capture_frame_height(const media_frame* frame);
size_t capture_frame_stride(const media_frame* frame);
void capture_frame_free(media_frame* frame);
// 0 on success, -1 for a null stream.
int capture_close_stream(media_stream* stream);
}
