// Base64 (standard alphabet, '=' padding, no line breaks) to and from new[] arrays that the caller deletes.
// Decoding never writes to the caller's text; characters outside the alphabet count as the value 0.
#pragma once

#include <cstddef>

class Base64 {
 public:
  virtual ~Base64() = default;

  // New NUL-terminated text of 4 * ceil(n / 3) characters; outLength (may be null) gets that count.
  static char* Encode(const void* bytes, size_t n, size_t* outLength);
  // New array of the decoded bytes of the first n characters; outLength gets their count. The array is
  // never NUL-terminated by contract, but has room for at least one byte. Null text gives null.
  static unsigned char* Decode(const char* text, size_t n, size_t* outLength);
  // Bytes that n characters may decode into: 3 per group of 4, r for a final group of r.
  static size_t DecodedCapacity(size_t n);
  // Decodes as Decode does into out, which holds at least DecodedCapacity(n) bytes (all of which may be
  // written); returns the decoded count. Null text gives 0.
  static size_t DecodeInto(const char* text, size_t n, unsigned char* out);
  // Decodes the whole text, then turns the two-byte UTF-8 forms of U+00A1..U+00FF (but U+00AD) into their
  // Latin-1 bytes and drops every other non-ASCII byte; a new NUL-terminated text. Null text gives null.
  static char* DecodeToLatin1(const char* text);
};

char* EncodeBase64(const void* bytes, size_t n, size_t* outLength);
unsigned char* DecodeBase64(const char* text, size_t n, size_t* outLength);
