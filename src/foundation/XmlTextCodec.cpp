/*
 * Replaces characters that would disturb the XML text form with references, and turns references
 * back into characters. A writer sizes its buffer with EscapedLength and fills it with
 * WriteEscaped; both make the same choices through Escape and EscapesLeadingSpace, and have to
 * change together or the size no longer fits the output. Decode alternates between copying a plain
 * run up to the next '&' and resolving what stands there, while it keeps the output within a
 * limit.
 */
#include "foundation/XmlTextCodec.h"

#include <cstdint>
#include <cstring>

namespace {

// The replacement of c, or null when c is written as it stands.
const char* Escape(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '\t': return "&#9;";
    case '\n': return "&#10;";
    case '\r': return "&#13;";
    default: return nullptr;
  }
}

// A text's leading blank would be skipped by the reader.
bool EscapesLeadingSpace(const char* text, XmlTextCodec::Kind kind) {
  // Only the first character counts; later blanks are written as they stand. An empty text gives
  // false, since its first character is the terminator.
  return kind == XmlTextCodec::Kind::Text && text[0] == ' ';
}

constexpr const char kSpaceReference[] = "&#32;";
constexpr size_t kSpaceReferenceLength = sizeof kSpaceReference - 1;

// Uses the shortest form: the lead byte takes the top bits and each later byte takes six more.
// 0xE9 becomes 0xC3 0xA9, as 0xE9 >> 6 is 3 and 0xE9 & 0x3F is 0x29. The caller's bound of
// 0x10FFFF means four bytes are enough.
size_t EncodeUtf8(uint32_t code, char* out) {
  if (code < 0x80) {
    out[0] = static_cast<char>(code);
    return 1;
  }
  if (code < 0x800) {
    out[0] = static_cast<char>(0xC0 | (code >> 6));
    out[1] = static_cast<char>(0x80 | (code & 0x3F));
    return 2;
  }
  if (code < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (code >> 12));
    out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (code & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (code >> 18));
  out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (code & 0x3F));
  return 4;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a numeric reference whose '&' is at in[0]; on success gives its length and code point.
bool ReadNumericReference(const char* in, size_t available, size_t* used, uint32_t* code) {
  // The caller has already seen '#' at in[1], so at least two characters are available.
  size_t i = 2;  // past "&#"
  int base = 10;
  if (i < available && (in[i] == 'x' || in[i] == 'X')) {
    base = 16;
    ++i;
  }
  size_t firstDigit = i;
  uint32_t value = 0;
  while (i < available && in[i] != ';') {
    int digit = base == 16 ? HexDigit(in[i]) : (in[i] >= '0' && in[i] <= '9' ? in[i] - '0' : -1);
    if (digit < 0) return false;
    value = value * base + static_cast<uint32_t>(digit);
    // Testing after each digit also keeps the next multiplication within 32 bits, however long the
    // digit run is.
    if (value > 0x10FFFF) return false;
    ++i;
  }
  // Refuses a reference without digits, such as "&#;", and one whose ';' is not found before the
  // input ends.
  if (i == firstDigit || i >= available) return false;
  // Zero would end a C string early, and surrogates are not characters that UTF-8 can encode.
  if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) return false;
  *used = i + 1;
  *code = value;
  return true;
}

struct NamedEntity {
  const char* text;
  // Must equal the length of text, because Decode both compares and skips this many characters.
  size_t length;
  char value;
};

constexpr NamedEntity kNamedEntities[] = {
    {"&amp;", 5, '&'}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&quot;", 6, '"'}, {"&apos;", 6, '\''},
};

}  // namespace

char* XmlTextCodec::Copy(const char* text, size_t length) {
  char* copy = new char[length + 1];
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// "a<b" needs 1 + 4 + 1 = 6 characters. A blank followed by "a" needs 6 as a Text but 2 as an
// AttributeValue.
size_t XmlTextCodec::EscapedLength(const char* text, Kind kind) {
  size_t length = 0;
  const char* p = text;
  if (EscapesLeadingSpace(text, kind)) {
    length += kSpaceReferenceLength;
    ++p;
  }
  for (; *p != '\0'; ++p) {
    const char* replacement = Escape(*p);
    length += replacement != nullptr ? std::strlen(replacement) : 1;
  }
  return length;
}

char* XmlTextCodec::WriteEscaped(char* out, const char* text, Kind kind) {
  const char* p = text;
  if (EscapesLeadingSpace(text, kind)) {
    std::memcpy(out, kSpaceReference, kSpaceReferenceLength);
    out += kSpaceReferenceLength;
    ++p;
  }
  for (; *p != '\0'; ++p) {
    const char* replacement = Escape(*p);
    if (replacement == nullptr) {
      *out++ = *p;
    } else {
      size_t n = std::strlen(replacement);
      std::memcpy(out, replacement, n);
      out += n;
    }
  }
  return out;
}

// The output never gets ahead of the input, because each reference is longer than what it decodes
// to. With memmove for the plain runs, out may therefore be the same buffer as in.
size_t XmlTextCodec::Decode(const char* in, size_t length, char* out, size_t limit) {
  size_t written = 0;
  size_t i = 0;
  while (i < length) {
    // Whatever is left decodes to at least one character.
    if (written >= limit) return limit + 1;
    const char* amp = static_cast<const char*>(std::memchr(in + i, '&', length - i));
    size_t plain = (amp != nullptr ? static_cast<size_t>(amp - in) : length) - i;
    // The run does not fit: "abcdef" with limit 4 writes "abcd" and returns 5.
    if (plain > limit - written) {
      std::memmove(out + written, in + i, limit - written);
      return limit + 1;
    }
    std::memmove(out + written, in + i, plain);
    written += plain;
    i += plain;
    if (i >= length) break;

    size_t available = length - i;
    char decoded[4];
    size_t decodedLength = 1;
    size_t used = 1;
    // By default the '&' stands for itself and one character is consumed, so "&foo;" comes out
    // unchanged, its rest copied as a plain run.
    decoded[0] = in[i];
    if (available > 1 && in[i + 1] == '#') {
      uint32_t code = 0;
      if (ReadNumericReference(in + i, available, &used, &code)) {
        decodedLength = EncodeUtf8(code, decoded);
      } else {
        used = 1;
      }
    } else {
      for (const NamedEntity& entity : kNamedEntities) {
        // The length test comes first so that memcmp does not read past the input when it ends
        // inside an entity.
        if (available >= entity.length && std::memcmp(in + i, entity.text, entity.length) == 0) {
          decoded[0] = entity.value;
          used = entity.length;
          break;
        }
      }
    }
    // A decoded character is written whole or not at all, so a multi-byte one is not split at the
    // limit.
    if (decodedLength > limit - written) return limit + 1;
    std::memcpy(out + written, decoded, decodedLength);
    written += decodedLength;
    // Scanning resumes after the reference, so decoded output is not decoded again: "&amp;lt;"
    // becomes "&lt;" and stays so.
    i += used;
  }
  return written;
}
