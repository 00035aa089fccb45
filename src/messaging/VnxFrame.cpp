/*
 * Checks received frame texts, looks up the root's "source" without a parse, and converts between
 * numbers and their wire bytes. The lookup walks the text in place and copies out only the value
 * it finds; its helpers treat the end of the text as a NUL, so one test covers both. The functions
 * share no changing state, so threads may call them at once on their own data.
 */
#include "messaging/VnxFrame.h"

#include <cstdlib>
#include <cstring>

#include "foundation/XmlTextCodec.h"

// Holds zero bytes and no terminator, so it must be sent by its size and not as a C string.
const char kVnxKeepAliveFrame[11] = {7, 0, 0, 0, '<', 'V', 'N', 'X', ' ', '/', '>'};

VnxFrameFault CheckVnxFrameText(const std::string& text) {
  // A bare "<VNX" is refused too, having nothing after the header.
  if (text.size() <= kVnxHeaderLength) return VnxFrameFault::kTooShort;
  if (text.compare(0, kVnxHeaderLength, kVnxHeader) != 0) return VnxFrameFault::kUnknownHeader;
  if (text.find('\0') != std::string::npos) return VnxFrameFault::kNulInside;
  return VnxFrameFault::kNone;
}

namespace {

// The text as the parser sees it: a NUL or the end stops it.
char At(std::string_view text, size_t at) { return at < text.size() ? text[at] : '\0'; }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool EndsName(char c) {
  // The NUL stops the name loop at the end of the text. A '\r' is skipped as a blank but does not
  // end a name.
  return c == '\0' || c == ' ' || c == '\t' || c == '\n' || c == '<' || c == '>' || c == '/';
}

size_t SkipBlanks(std::string_view text, size_t at) {
  while (IsBlank(At(text, at))) ++at;
  return at;
}

// The first c at or after from, npos when a NUL or the end comes first.
size_t FindBeforeNul(std::string_view text, char c, size_t from) {
  // An opening quote as the text's last character makes from equal to the size.
  if (from >= text.size()) return std::string_view::npos;
  const size_t found = text.find(c, from);
  const size_t end = found == std::string_view::npos ? text.size() : found;
  // Searches only the stretch up to the match, so a long frame body is not scanned for a short
  // tag.
  if (std::memchr(text.data() + from, '\0', end - from) != nullptr) return std::string_view::npos;
  return found;
}

bool IsSourceName(std::string_view name) {
  constexpr std::string_view kSource = "source";
  if (name.size() != kSource.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
    if (c != kSource[i]) return false;
  }
  return true;
}

}  // namespace

// Walks the start tag as IXML_Node's reader does (foundation/IXML_Node.cpp); the fuzz target xml_frame holds the
// two to the same answer.
VnxRootSource FindVnxRootSource(std::string_view text, size_t limit) {
  VnxRootSource source;
  size_t at = SkipBlanks(text, 0);
  if (At(text, at) != '<') return source;
  at = SkipBlanks(text, at + 1);
  while (!EndsName(At(text, at))) ++at;
  if (At(text, at) == '\0') return source;
  at = SkipBlanks(text, at);
  while (At(text, at) != '>') {
    if (At(text, at) == '\0' || At(text, at) == '/') return source;
    const size_t equals = FindBeforeNul(text, '=', at);
    if (equals == std::string_view::npos || At(text, equals + 1) != '"') return source;
    const size_t quote = FindBeforeNul(text, '"', equals + 2);
    if (quote == std::string_view::npos) return source;
    // The name is everything up to '=', so a blank before the '=' makes it "source " with 7
    // characters, which does not match.
    if (IsSourceName(text.substr(at, equals - at))) {
      source.found = true;
      const std::string_view raw = text.substr(equals + 2, quote - equals - 2);
      // Decoding never lengthens a value.
      const size_t room = raw.size() < limit ? raw.size() : limit;
      source.value.resize(room);
      const size_t length = XmlTextCodec::Decode(raw.data(), raw.size(), &source.value[0], room);
      // With a limit of 64 and 100 raw bytes, room is 64: a decoded length of 60 is kept, one of
      // 70 sets the flag and empties the value.
      source.beyondLimit = length > room;
      source.value.resize(source.beyondLimit ? 0 : length);
      return source;
    }
    at = SkipBlanks(text, quote + 1);
  }
  return source;
}

void EncodeVnxFrameLength(uint32_t length, unsigned char out[4]) {
  // Shifting gives the same bytes on every host: 266 becomes 10, 1, 0, 0.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(length >> (8 * i));
}

uint32_t DecodeVnxFrameLength(const unsigned char in[4]) {
  // Widened before the shift, since a top byte of 128 or more would overflow a signed int.
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16 |
         static_cast<uint32_t>(in[3]) << 24;
}

std::string EncodeVnxFrame(const std::string& text) {
  unsigned char length[4];
  EncodeVnxFrameLength(static_cast<uint32_t>(text.size()), length);
  // The count is given because the length bytes may contain zeros.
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
    // No number here ends the reading and keeps the parts so far: "10.x" gives 10.
    if (end == p) break;
    value |= static_cast<uint32_t>(number & 0xFF) << (8 * part);
    p = end;
    if (*p != '.') break;
    ++p;
  }
  return value;
}
