// Feeds arbitrary bytes, cut into reads, to the data push's plain-socket answer reader as HTTPClient::Send does
// (stopping once the answer is judged or HTTPClient::kMaxAnswerHead bytes came) and checks that the status is never
// an interim one and that a judged answer keeps its status whatever follows. Then judges what came as Send does
// once the peer closed or the wait ended: the same status when it was judged already, and the end of the answer
// standing for the end of a status line cut right after its code.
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
  const int final = HTTPClient::FinalStatus(answer);
  FuzzCheck(final >= 0 && final <= 999 && (final < 100 || final >= 200));
  if (judged >= 0) FuzzCheck(final == judged);
  bool ended = false;
  FuzzCheck(final == HTTPClient::AnswerStatus(answer + "\n", &ended));
  return 0;
}
