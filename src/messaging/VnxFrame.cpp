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
