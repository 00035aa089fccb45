// Feeds arbitrary bytes, cut into reads, to the data push's plain-socket answer reader as HTTPClient::Send does
// (stopping once the answer is judged or HTTPClient::kMaxAnswerHead bytes came) and checks that the status is never
// an interim one and that a judged answer keeps its status whatever follows.
#include <cstdint>
#include <string>

#include "StreamPieces.h"
#include "datapush/HTTPClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string answer;
  bool complete = false;
  int judged = -1;
  for (const std::string& piece : StreamPieces(data, size)) {
    if (answer.size() >= HTTPClient::kMaxAnswerHead) break;
    answer += piece.substr(0, HTTPClient::kMaxAnswerHead - answer.size());
    const int status = HTTPClient::AnswerStatus(answer, &complete);
    FuzzCheck(status >= 0 && status <= 999 && (status < 100 || status >= 200));
    if (judged >= 0) FuzzCheck(status == judged && complete);
    if (complete && judged < 0) judged = status;
  }
  return 0;
}
