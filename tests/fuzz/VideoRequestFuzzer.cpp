// The simulated camera's video service's request reader on arbitrary bytes, cut into reads as the first byte says
// and kept as the service keeps them (at most one byte past the head's bound). Checks: a verdict comes once the
// bytes pass the bound, a refusal has a known status and a text, a served request is a GET of HTTP/1, and the
// verdict on the bytes at once is the one reached read by read.
#include <cstdint>
#include <string>

#include "StreamPieces.h"
#include "vuro/VideoRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vuro::VideoRequest;
  std::string kept;
  VideoRequest verdict;
  for (const std::string& piece : StreamPieces(data, size)) {
    kept += piece.substr(0, VideoRequest::kMaxBytes + 1 - kept.size());
    verdict = VideoRequest::Judge(kept);
    if (verdict.kind != VideoRequest::Kind::kIncomplete) break;
    FuzzCheck(kept.size() <= VideoRequest::kMaxBytes);
  }
  if (verdict.kind == VideoRequest::Kind::kRefused) {
    const int code = verdict.code;
    FuzzCheck(code == 400 || code == 404 || code == 405 || code == 431);
    FuzzCheck(!verdict.text.empty() && verdict.text.back() == '\n');
    FuzzCheck(code == 405 ? verdict.extraHeaders == "Allow: GET\r\n" : verdict.extraHeaders.empty());
  } else {
    FuzzCheck(verdict.code == 0 && verdict.text.empty() && verdict.extraHeaders.empty());
  }
  if (verdict.kind == VideoRequest::Kind::kPage || verdict.kind == VideoRequest::Kind::kVideo) {
    FuzzCheck(kept.compare(0, 5, "GET /") == 0);
    const size_t end = kept.find_first_of("\r\n");
    FuzzCheck(end != std::string::npos && end >= 14 && kept.compare(end - 9, 8, " HTTP/1.") == 0);
  }
  const VideoRequest whole = VideoRequest::Judge(kept);
  FuzzCheck(whole.kind == verdict.kind && whole.code == verdict.code);
  return 0;
}
