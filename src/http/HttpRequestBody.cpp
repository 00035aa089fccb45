#include "http/HttpRequestBody.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/Env.h"
#include "foundation/VexoString.h"
#include "http/HTTPConnection.h"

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
  char* buffer = new char[length + 1];
  if (held > 0) memcpy(buffer, start, static_cast<size_t>(held));
  int64_t deadline = Env::Clock().MonotonicNs() + connection->Limits().bodyDeadlineNs;
  held += connection->ReceiveUntil(buffer + held, static_cast<int>(length - held), deadline);
  if (held < length) {
    delete[] buffer;
    return 0;
  }
  buffer[length] = '\0';
  *body = buffer;
  return static_cast<int>(length);
}

int ReadRequestBodyToString(HTTPConnection* connection, const char* requestText, VexoString* body) {
  char* text = nullptr;
  int length = ReadRequestBody(connection, requestText, &text);
  if (text == nullptr) return length;
  body->Attach(text);
  return length;
}
