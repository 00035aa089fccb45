/*
 * Converts between bytes and Base64 text, with a variant that reduces decoded UTF-8 to Latin-1.
 * Decode measures the text, allocates and leaves the work to DecodeInto, which callers with their
 * own buffer can use directly after sizing it with DecodedCapacity. Results of the allocating
 * functions come from new[] and belong to the caller.
 */
#include "foundation/Base64.h"

#include <cstring>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 6-bit value of every character; padding, blanks and any other character count as 0.
struct SixBitTable {
  unsigned char value[256];
  constexpr SixBitTable() : value() {
    // Inverts the alphabet at compile time: the position of a character in kAlphabet is its value,
    // so 'A' gives 0 and '/' gives 63.
    for (int c = 0; c < 64; ++c) value[static_cast<unsigned char>(kAlphabet[c])] = static_cast<unsigned char>(c);
  }
};
constexpr SixBitTable kSixBits;

// Latin-1 byte of a two-byte UTF-8 form of U+00A1..U+00FF except U+00AD, else 0.
unsigned char Latin1FromUtf8(unsigned char lead, unsigned char trail) {
  if ((trail & 0xC0) != 0x80) return 0;
  unsigned char latin = 0;
  // After 0xC2 the trail byte is already the Latin-1 code; after 0xC3 it lies 0x40 too low, so
  // 0xC3 0xA9 becomes 0xE9.
  if (lead == 0xC2) latin = trail;
  else if (lead == 0xC3) latin = static_cast<unsigned char>(trail + 0x40);
  else return 0;
  if (latin < 0xA1 || latin == 0xAD) return 0;
  return latin;
}

}  // namespace

// Null comes back only for null bytes with a count above zero; an empty input gives an empty
// string. The length reported leaves out the closing NUL.
char* Base64::Encode(const void* bytes, size_t n, size_t* outLength) {
  if (bytes == nullptr && n > 0) {
    if (outLength != nullptr) *outLength = 0;
    return nullptr;
  }
  const unsigned char* in = static_cast<const unsigned char*>(bytes);
  // Each started group of 3 bytes takes 4 characters: 4 bytes give 4 * (6 / 3) = 8.
  const size_t length = 4 * ((n + 2) / 3);
  char* out = new char[length + 1];
  size_t o = 0;
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const unsigned v = (unsigned{in[i]} << 16) | (unsigned{in[i + 1]} << 8) | in[i + 2];
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = kAlphabet[(v >> 6) & 63];
    out[o++] = kAlphabet[v & 63];
  }
  if (n - i == 1) {
    const unsigned v = unsigned{in[i]} << 16;
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = '=';
    out[o++] = '=';
  } else if (n - i == 2) {
    const unsigned v = (unsigned{in[i]} << 16) | (unsigned{in[i + 1]} << 8);
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = kAlphabet[(v >> 6) & 63];
    out[o++] = '=';
  }
  out[o] = '\0';
  if (outLength != nullptr) *outLength = length;
  return out;
}

// An upper bound that ignores padding: 8 characters give 6, and 7 give 3 + 3 = 6.
size_t Base64::DecodedCapacity(size_t n) { return (n / 4) * 3 + n % 4; }

size_t Base64::DecodeInto(const char* text, size_t n, unsigned char* out) {
  if (text == nullptr) return 0;
  // A NUL is never part of a Base64 text: stop there even when the caller's count is larger.
  n = strnlen(text, n);
  size_t length = DecodedCapacity(n);
  // Only the last two characters can be padding. "TWE=" has a capacity of 3 and a length of 2, yet
  // the loop below writes all 3 bytes, so the buffer must hold the capacity and not just the
  // returned length.
  for (size_t k = n >= 2 ? n - 2 : 0; k < n; ++k) {
    if (text[k] == '=') --length;
  }
  const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* table = kSixBits.value;
  const size_t whole = n / 4;
  for (size_t g = 0; g < whole; ++g, in += 4, out += 3) {
    const unsigned v = (unsigned{table[in[0]]} << 18) | (unsigned{table[in[1]]} << 12) |
                       (unsigned{table[in[2]]} << 6) | table[in[3]];
    out[0] = static_cast<unsigned char>(v >> 16);
    out[1] = static_cast<unsigned char>(v >> 8);
    out[2] = static_cast<unsigned char>(v);
  }
  // A final group of r values gives r bytes, the missing values counting as 0.
  const size_t rest = n % 4;
  if (rest > 0) {
    unsigned v = 0;
    // The values fill the 24 bits from the top, at shifts 18, 12 and 6, as in a full group.
    for (size_t k = 0; k < rest; ++k) v |= unsigned{table[in[k]]} << (18 - 6 * k);
    for (size_t k = 0; k < rest; ++k) out[k] = static_cast<unsigned char>(v >> (16 - 8 * k));
  }
  return length;
}

unsigned char* Base64::Decode(const char* text, size_t n, size_t* outLength) {
  if (text == nullptr) {
    if (outLength != nullptr) *outLength = 0;
    return nullptr;
  }
  n = strnlen(text, n);
  // Uses the same NUL-limited count as DecodeInto, so the array matches what is written there.
  const size_t capacity = DecodedCapacity(n);
  // Every byte up to the capacity is written, so the array is not cleared first.
  unsigned char* out = new unsigned char[capacity > 0 ? capacity : 1];
  const size_t length = DecodeInto(text, n, out);
  if (outLength != nullptr) *outLength = length;
  return out;
}

// Bytes below 127 are copied, and a two-byte form that Latin1FromUtf8 knows becomes one byte. Each
// step writes at most one byte for those it consumes, so length + 1 is enough room.
char* Base64::DecodeToLatin1(const char* text) {
  if (text == nullptr) return nullptr;
  size_t length = 0;
  unsigned char* bytes = Decode(text, std::strlen(text), &length);
  char* out = new char[length + 1];
  size_t o = 0;
  for (size_t i = 0; i < length;) {
    const unsigned char c = bytes[i];
    if (c < 127) {
      out[o++] = static_cast<char>(c);
      ++i;
      continue;
    }
    // The bound check keeps a lead byte at the very end from reading past the decoded bytes.
    const unsigned char latin = i + 1 < length ? Latin1FromUtf8(c, bytes[i + 1]) : 0;
    if (latin != 0) {
      out[o++] = static_cast<char>(latin);
      i += 2;
    } else {
      ++i;  // byte 127, a lone or unknown non-ASCII byte: dropped
    }
  }
  out[o] = '\0';
  delete[] bytes;
  return out;
}

// Plain function forms of the class methods, with the same null handling and the same new[]
// ownership.
char* EncodeBase64(const void* bytes, size_t n, size_t* outLength) { return Base64::Encode(bytes, n, outLength); }

unsigned char* DecodeBase64(const char* text, size_t n, size_t* outLength) {
  return Base64::Decode(text, n, outLength);
}
