/*
 * Decides from the bytes received so far whether an HTTP request head is complete and what to
 * answer. Judge finds the end of the head and enforces the length limit; JudgeHead then checks the
 * request line, the path and the camera in that order and returns the first refusal, or the page
 * or video to serve. Header lines after the request line are not examined.
 */
#include "vuro/VideoRequest.h"

namespace vuro {

namespace {

VideoRequest Refused(int code, const std::string& text, const std::string& extraHeaders = "") {
  VideoRequest request;
  request.kind = VideoRequest::Kind::kRefused;
  request.code = code;
  request.text = text;
  request.extraHeaders = extraHeaders;
  return request;
}

VideoRequest Served(VideoRequest::Kind kind) {
  VideoRequest request;
  request.kind = kind;
  return request;
}

// The value of "camera=" in the query: "1" when absent, "" when given empty.
std::string CameraOf(const std::string& query) {
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    // Compared only at the start of a parameter, so "xcamera=2" does not count; the first match
    // wins.
    if (query.compare(start, 7, "camera=") == 0) return query.substr(start + 7, end - start - 7);
    start = end + 1;
  }
  return "1";
}

// What a complete head asks for.
VideoRequest JudgeHead(const std::string& bytes) {
  const std::string line = bytes.substr(0, bytes.find_first_of("\r\n"));
  const size_t space = line.find(' ');
  const size_t second = space == std::string::npos ? space : line.find(' ', space + 1);
  // The second space, "HTTP/1." and one more character make 9, so a longer or shorter ending is
  // refused.
  if (second == std::string::npos || line.compare(second + 1, 7, "HTTP/1.") != 0 || line.size() != second + 9) {
    return Refused(400, "Not an HTTP/1 request.\n");
  }
  if (line.compare(0, space, "GET") != 0) return Refused(405, "Only GET is served here.\n", "Allow: GET\r\n");
  const std::string target = line.substr(space + 1, second - space - 1);
  const size_t mark = target.find('?');
  const std::string path = target.substr(0, mark);
  if (path == "/" || path == "/index.html") return Served(VideoRequest::Kind::kPage);
  if (path != VideoRequest::kVideoPath) {
    return Refused(404,
                   std::string("No such page: the video is at / and at ") + VideoRequest::kVideoPath + "?camera=1.\n");
  }
  const std::string camera = CameraOf(mark == std::string::npos ? "" : target.substr(mark + 1));
  // One character is required, so "01", "10" and an empty value are refused.
  if (camera.size() != 1 || camera[0] < '1' || camera[0] > '8') {
    return Refused(400, "camera must be a number from 1 to 8.\n");
  }
  if (camera != "1") {
    return Refused(404, "Camera " + camera + " has no video stream on the simulated camera; camera 1 has.\n");
  }
  return Served(VideoRequest::Kind::kVideo);
}

}  // namespace

VideoRequest VideoRequest::Judge(const std::string& bytes) {
  size_t end = bytes.find("\r\n\r\n");
  size_t blank = 4;
  const size_t bare = bytes.find("\n\n");
  // The earlier of the two blank-line forms ends the head; a later one lies in the bytes after it.
  if (bare != std::string::npos && (end == std::string::npos || bare < end)) {
    end = bare;
    blank = 2;
  }
  // npos is tested first because adding blank to it would wrap around.
  if (end == std::string::npos || end + blank > kMaxBytes) {
    if (bytes.size() > kMaxBytes) {
      VideoRequest refused = Refused(431, "The request is longer than " + std::to_string(kMaxBytes) + " bytes.\n");
      refused.headBytes = bytes.size();
      return refused;
    }
    // Incomplete but within the limit, so further bytes can still complete the head.
    return VideoRequest();
  }
  VideoRequest judged = JudgeHead(bytes);
  judged.headBytes = end + blank;
  return judged;
}

}  // namespace vuro
