// What the platform's video service makes of the bytes a browser sent so far: the page, the MJPEG of a camera, or
// a refusal with its status and text; or not yet complete. Only "GET / HTTP/1.x" (or "/index.html") and
// "GET /vuro-cgi/mjpg/video.cgi[?camera=1] HTTP/1.x" are served; a head of more than kMaxBytes is refused.
#pragma once

#include <cstddef>
#include <string>

namespace vuro {

struct VideoRequest {
  static constexpr size_t kMaxBytes = 2048;  // the head and its blank line
  static constexpr char kVideoPath[] = "/vuro-cgi/mjpg/video.cgi";

  enum class Kind { kIncomplete, kPage, kVideo, kRefused };
  Kind kind = Kind::kIncomplete;
  int code = 0;              // a refusal's status: 400, 404, 405 or 431
  std::string text;          // a refusal's body
  std::string extraHeaders;  // a refusal's own header lines ("Allow: GET\r\n" for 405)
  size_t headBytes = 0;      // once judged, the bytes that made the request (the head and its blank line)

  // Judges the bytes received so far (the reader keeps at most kMaxBytes + 1).
  static VideoRequest Judge(const std::string& bytes);
};

}  // namespace vuro
