/*
 * Judges a received request head by its text alone, allocating nothing and changing nothing.
 * FindHeadEnd gives the offset that CheckRequestHead expects as headerLength; its -1 for an
 * incomplete head comes back as kBadRequest. The request line is checked first, and the announced
 * body length is only looked at once that has passed.
 */
#include "http/HttpRequestCheck.h"

#include <cstring>

namespace {

const char kContentLength[] = "Content-Length:";

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// The value after "Content-Length:" must be digits, optionally surrounded by blanks, up to the line's end.
HttpRequestVerdict CheckContentLength(const char* head, int headerLength, int64_t maxBodyBytes) {
  const char* end = head + headerLength;
  // sizeof counts the terminating NUL, so the key is 16 - 1 = 15 bytes.
  const size_t keyLength = sizeof(kContentLength) - 1;
  const char* at = nullptr;
  for (const char* p = head; p + keyLength <= end; ++p) {
    if (memcmp(p, kContentLength, keyLength) == 0) {
      at = p + keyLength;
      break;
    }
  }
  if (at == nullptr) return HttpRequestVerdict::kOk;
  while (at < end && *at == ' ') ++at;
  int64_t value = 0;
  int digits = 0;
  while (at < end && *at >= '0' && *at <= '9') {
    // Accumulation stops once the cap is exceeded, so a long run of digits cannot overflow. With a
    // cap of 1000, "99999" goes 9, 99, 999, 9999 and stays there, which is enough for kTooLarge.
    // The remaining digits are still consumed so that the check of the line's end sees what
    // follows them.
    if (value <= maxBodyBytes) value = value * 10 + (*at - '0');
    ++at;
    ++digits;
  }
  while (at < end && *at == ' ') ++at;
  if (digits == 0 || at >= end || !IsLineEnd(*at)) return HttpRequestVerdict::kBadRequest;
  return value > maxBodyBytes ? HttpRequestVerdict::kTooLarge : HttpRequestVerdict::kOk;
}

}  // namespace

int FindHeadEnd(const char* text, int length) {
  // Fewer than four bytes never enter the loop and give -1.
  for (int i = 0; i + 3 < length; ++i) {
    if (text[i] == '\r' && text[i + 1] == '\n' && text[i + 2] == '\r' && text[i + 3] == '\n') return i + 4;
  }
  return -1;
}

HttpRequestVerdict CheckRequestHead(const char* text, int length, int headerLength, int64_t maxBodyBytes) {
  if (headerLength <= 0 || headerLength > length) return HttpRequestVerdict::kBadRequest;
  if (memchr(text, '\0', static_cast<size_t>(headerLength)) != nullptr) return HttpRequestVerdict::kBadRequest;
  // The request line needs a blank after the method.
  int lineEnd = 0;
  while (lineEnd < headerLength && !IsLineEnd(text[lineEnd])) ++lineEnd;
  const char* blank = static_cast<const char*>(memchr(text, ' ', static_cast<size_t>(lineEnd)));
  if (blank == nullptr) return HttpRequestVerdict::kBadRequest;
  // The command word runs to a blank or '?' somewhere in the rest of the received text.
  const char* word = blank + 1;
  if (*word == '/') ++word;
  const char* end = text + length;
  const char* wordEnd = word;
  while (wordEnd < end && *wordEnd != ' ' && *wordEnd != '?' && *wordEnd != '\0') ++wordEnd;
  if (wordEnd >= end || *wordEnd == '\0') return HttpRequestVerdict::kBadRequest;
  return CheckContentLength(text, headerLength, maxBodyBytes);
}
