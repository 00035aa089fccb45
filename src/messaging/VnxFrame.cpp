#include "messaging/VnxFrame.h"

#include <cstdlib>
#include <cstring>

const char kVnxKeepAliveFrame[11] = {7, 0, 0, 0, '<', 'V', 'N', 'X', ' ', '/', '>'};

VnxFrameFault CheckVnxFrameText(const std::string& text) {
  if (text.size() <= kVnxHeaderLength) return VnxFrameFault::kTooShort;
  if (text.compare(0, kVnxHeaderLength, kVnxHeader) != 0) return VnxFrameFault::kUnknownHeader;
  if (text.find('\0') != std::string::npos) return VnxFrameFault::kNulInside;
  return VnxFrameFault::kNone;
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t SkipBlanks(std::string_view text, size_t at) {
  while (at < text.size() && IsBlank(text[at])) ++at;
  return at;
}

}  // namespace

bool FindVnxRootSource(std::string_view text, std::string_view* value) {
  size_t at = SkipBlanks(text, 0);
  if (at >= text.size() || text[at] != '<') return false;
  at = SkipBlanks(text, at + 1);
  while (at < text.size() && std::strchr(" \t\n<>/", text[at]) == nullptr) ++at;
  at = SkipBlanks(text, at);
  while (at < text.size() && text[at] != '>' && text[at] != '/') {
    const size_t equals = text.find('=', at);
    if (equals == std::string_view::npos || equals + 1 >= text.size() || text[equals + 1] != '"') return false;
    const size_t quote = text.find('"', equals + 2);
    if (quote == std::string_view::npos) return false;
    if (text.substr(at, equals - at) == "source") {
      *value = text.substr(equals + 2, quote - equals - 2);
      return true;
    }
    at = SkipBlanks(text, quote + 1);
  }
  return false;
}

void EncodeVnxFrameLength(uint32_t length, unsigned char out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(length >> (8 * i));
}

uint32_t DecodeVnxFrameLength(const unsigned char in[4]) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16 |
         static_cast<uint32_t>(in[3]) << 24;
}

std::string EncodeVnxFrame(const std::string& text) {
  unsigned char length[4];
  EncodeVnxFrameLength(static_cast<uint32_t>(text.size()), length);
  std::string frame(reinterpret_cast<const char*>(length), 4);
  frame += text;
  return frame;
}

uint32_t ParseDottedQuad(const char* text) {
  uint32_t value = 0;
  if (text == nullptr) return 0;
  const char* p = text;
  for (int part = 0; part < 4 && *p != '\0'; ++part) {
    char* end = nullptr;
    unsigned long number = std::strtoul(p, &end, 10);
    if (end == p) break;
    value |= static_cast<uint32_t>(number & 0xFF) << (8 * part);
    p = end;
    if (*p != '.') break;
    ++p;
  }
  return value;
}
