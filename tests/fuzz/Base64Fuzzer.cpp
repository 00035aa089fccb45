// Feeds arbitrary bytes, NULs included, to the Base64 decoder as a client's "PutFile" text reaches it, and checks
// that both decoding calls give what one 6-bit value per character gives (characters outside the alphabet count
// as 0, '=' in the last two characters shortens the count, a NUL ends the text), and that what is encoded decodes
// back to itself.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/Base64.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

unsigned Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return 0;
}

std::string Reference(const std::string& text) {
  const size_t n = std::strlen(text.c_str());
  std::string bytes;
  for (size_t i = 0; i < n; i += 4) {
    const size_t count = n - i < 4 ? n - i : 4;
    unsigned v = 0;
    for (size_t k = 0; k < count; ++k) v |= Value(static_cast<unsigned char>(text[i + k])) << (18 - 6 * k);
    for (size_t k = 0; k < (count == 4 ? 3 : count); ++k) bytes.push_back(static_cast<char>(v >> (16 - 8 * k)));
  }
  for (size_t k = n >= 2 ? n - 2 : 0; k < n; ++k) {
    if (text[k] == '=') bytes.pop_back();
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly the input's bytes and a terminator, so that a read past them shows under the sanitizer.
  std::unique_ptr<char[]> text(new char[size + 1]);
  std::memcpy(text.get(), data, size);
  text[size] = '\0';
  const std::string expected = Reference(std::string(text.get(), size));

  size_t length = 0;
  std::unique_ptr<unsigned char[]> decoded(Base64::Decode(text.get(), size, &length));
  Check(decoded != nullptr && length == expected.size());
  Check(std::memcmp(decoded.get(), expected.data(), length) == 0);
  std::unique_ptr<unsigned char[]> into(new unsigned char[Base64::DecodedCapacity(size) + 1]);
  Check(Base64::DecodeInto(text.get(), size, into.get()) == length);
  Check(std::memcmp(into.get(), expected.data(), length) == 0);

  size_t encodedLength = 0;
  std::unique_ptr<char[]> encoded(Base64::Encode(data, size, &encodedLength));
  Check(encoded != nullptr && encodedLength == 4 * ((size + 2) / 3));
  std::unique_ptr<unsigned char[]> back(Base64::Decode(encoded.get(), encodedLength, &length));
  Check(length == size && std::memcmp(back.get(), data, size) == 0);
  return 0;
}
