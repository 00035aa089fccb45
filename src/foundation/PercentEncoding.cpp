/*
 * Builds the encoded text byte by byte, so each byte of a multi-byte UTF-8 character is judged on
 * its own.
 */
#include "foundation/PercentEncoding.h"

#include <cstring>

std::string PercentEncode(const std::string& text, const char* alsoSafe) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '_' || c == '.' || c == '~';
    // strchr also finds the list's terminator, so a zero byte is excluded first and becomes %00.
    if (unreserved || (c != '\0' && alsoSafe != nullptr && std::strchr(alsoSafe, c) != nullptr)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}
