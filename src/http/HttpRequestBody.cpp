#include "http/HttpRequestBody.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/Env.h"
#include "foundation/VexoString.h"
#include "http/HTTPConnection.h"

namespace {

// What a body's buffer holds before its bytes ask for more.
constexpr long kFirstCapacity = 4096;

}  // namespace

int ReadRequestBody(HTTPConnection* connection, const char* requestText, char** body) {
  *body = nullptr;
  if (connection == nullptr || requestText == nullptr || *requestText == '\0') return 0;
  const char* blank = strstr(requestText, "\r\n\r\n");
  if (blank == nullptr) return 0;
  // Only the head announces a length: body bytes may hold any text.
  const std::string head(requestText, static_cast<size_t>(blank - requestText));
  const size_t key = head.find("Content-Length:");
  if (key == std::string::npos) return 0;
  // The connection has checked the number (decimal, within its cap) before any handler ran.
  long length = strtol(head.c_str() + key + strlen("Content-Length:"), nullptr, 10);
  if (length < 0 || length > connection->Limits().maxBodyBytes) return 0;
  const char* start = blank + 4;
  // The head normally lies in the connection's own buffer, whose received bytes may hold NULs of a body.
  const char* end = connection->ReceivedEnd();
  long held = (start >= connection->RequestBuffer() && start <= end) ? static_cast<long>(end - start)
                                                                      : static_cast<long>(strlen(start));
  if (held > length) held = length;
  int64_t deadline = Env::KernelClock().MonotonicNs() + connection->Limits().bodyDeadlineNs;
  // The buffer grows with the bytes that arrive: a length announced alone holds no more than a few kilobytes.
  long capacity = std::min(length, std::max(held, kFirstCapacity));
  std::unique_ptr<char[]> buffer(new char[capacity + 1]);
  if (held > 0) memcpy(buffer.get(), start, static_cast<size_t>(held));
  while (held < length) {
    if (held == capacity) {
      long grown = std::min(length, capacity * 2);
      std::unique_ptr<char[]> larger(new char[grown + 1]);
      memcpy(larger.get(), buffer.get(), static_cast<size_t>(held));
      buffer = std::move(larger);
      capacity = grown;
    }
    const int wanted = static_cast<int>(capacity - held);
    const int received = connection->ReceiveUntil(buffer.get() + held, wanted, deadline);
    held += received;
    if (received < wanted) return 0;
  }
  // Complete bodies are handled (parsed) within a shared budget: one that does not fit waits its turn.
  if (!connection->ChargeBody(length + 1, deadline)) return 0;
  buffer[length] = '\0';
  *body = buffer.release();
  return static_cast<int>(length);
}

int ReadRequestBodyToString(HTTPConnection* connection, const char* requestText, VexoString* body) {
  char* text = nullptr;
  int length = ReadRequestBody(connection, requestText, &text);
  if (text == nullptr) return length;
  body->Attach(text);
  return length;
}

bool ReceiveExact(HTTPConnection* connection, void* buffer, int length) {
  if (connection == nullptr || buffer == nullptr || length < 0) return false;
  const int64_t deadline = Env::KernelClock().MonotonicNs() + connection->Limits().bodyDeadlineNs;
  return connection->ReceiveUntil(static_cast<char*>(buffer), length, deadline) == length;
}
