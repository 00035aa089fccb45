#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Base64.h"

namespace {

std::string EncodeText(const std::string& bytes, size_t* length = nullptr) {
  size_t n = 0;
  std::unique_ptr<char[]> text(Base64::Encode(bytes.data(), bytes.size(), &n));
  if (length != nullptr) *length = n;
  return text ? std::string(text.get()) : std::string("<null>");
}

std::string DecodeText(const std::string& text) {
  size_t n = 0;
  std::unique_ptr<unsigned char[]> bytes(Base64::Decode(text.c_str(), text.size(), &n));
  return std::string(reinterpret_cast<const char*>(bytes.get()), n);
}

std::string Latin1(const std::string& utf8) {
  std::unique_ptr<char[]> encoded(Base64::Encode(utf8.data(), utf8.size(), nullptr));
  std::unique_ptr<char[]> text(Base64::DecodeToLatin1(encoded.get()));
  return text.get();
}

}  // namespace

TEST(Base64, StandardVectorsBothWays) {
  const struct {
    const char* plain;
    const char* encoded;
  } cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {"\xFB\xFF\xBF", "+/+/"},
  };
  for (const auto& c : cases) {
    size_t length = 99;
    EXPECT_EQ(EncodeText(c.plain, &length), c.encoded);
    EXPECT_EQ(length, std::strlen(c.encoded));
    EXPECT_EQ(DecodeText(c.encoded), c.plain) << c.encoded;
  }
  size_t n = 0;
  std::unique_ptr<char[]> same(EncodeBase64("foob", 4, &n));
  EXPECT_STREQ(same.get(), "Zm9vYg==");
  std::unique_ptr<unsigned char[]> bytes(DecodeBase64("Zg==", 4, &n));
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(bytes[0], 'f');
}

TEST(Base64, EveryByteValueAndLengthRoundTrips) {
  std::string data;
  for (int i = 0; i < 300; ++i) data.push_back(static_cast<char>((i * 7 + 3) & 0xFF));
  for (size_t length = 0; length <= data.size(); length += (length < 10 ? 1 : 37)) {
    const std::string part = data.substr(0, length);
    size_t encodedLength = 0;
    const std::string text = EncodeText(part, &encodedLength);
    EXPECT_EQ(encodedLength, 4 * ((length + 2) / 3));
    EXPECT_EQ(DecodeText(text), part) << length;
  }
}

TEST(Base64, DecodingLeavesTheCallersTextAlone) {
  const char original[] = "SGVsbG8sIFdvcmxkIQ==";
  char text[sizeof original];
  std::memcpy(text, original, sizeof original);
  size_t n = 0;
  std::unique_ptr<unsigned char[]> bytes(DecodeBase64(text, std::strlen(text), &n));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes.get()), n), "Hello, World!");
  EXPECT_STREQ(text, original);
  std::unique_ptr<char[]> latin(Base64::DecodeToLatin1(text));
  EXPECT_STREQ(latin.get(), "Hello, World!");
  EXPECT_STREQ(text, original);
}

TEST(Base64, CharactersOutsideTheAlphabetCountAsZero) {
  // A line feed takes the place of one value and shifts everything after it.
  EXPECT_EQ(DecodeText("Zm9v\nYmFy"), "foo\x01\x89\x85\xC8");
  EXPECT_EQ(DecodeText("!!!!"), std::string(3, '\0'));
  // A count beyond the text stops at its end.
  size_t n = 0;
  std::unique_ptr<unsigned char[]> bytes(Base64::Decode("Zm9v", 400, &n));
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(std::memcmp(bytes.get(), "foo", 3), 0);
  EXPECT_EQ(Base64::Decode(nullptr, 4, &n), nullptr);
  EXPECT_EQ(n, 0u);
}

TEST(Base64, TruncatedTextsDecodeTheirFinalGroupWithoutOverrun) {
  struct Case {
    const char* text;
    size_t length;
  } cases[] = {{"Z", 1}, {"Zm", 2}, {"Zm9", 3}, {"Zm9vY", 4}, {"=", 0}, {"==", 0}, {"Zg=", 2}};
  for (const Case& c : cases) {
    size_t n = 99;
    std::unique_ptr<unsigned char[]> bytes(Base64::Decode(c.text, std::strlen(c.text), &n));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(n, c.length) << c.text;
  }
  // Without padding the final group of r values still gives r bytes; the extra ones are zeros.
  EXPECT_EQ(DecodeText("Zm9vYg"), std::string("foob\0", 5));
}

TEST(Base64, Utf8OfTheLatin1RangeBecomesSingleBytes) {
  const struct {
    std::string utf8;
    std::string latin1;
  } cases[] = {
      {"\xC3\xA9", "\xE9"},
      {"\xC2\xA0", ""},                               // U+00A0 is not converted
      {"\xC2\xAD", ""},                               // nor the soft hyphen
      {"\xC2\xA1\xC3\xBF", "\xA1\xFF"},
      {"Caf\xC3\xA9 cr\xC3\xA8me", "Caf\xE9 cr\xE8me"},
      {"\xC3\xAA\xC3\xA0", "\xEA\xE0"},               // second row earlier in the table than the first
      {"a\x7F" "b", "ab"},                            // 127 dropped
      {"x\xE2\x82\xAC" "y", "xy"},                    // a three-byte form is dropped whole
      {"\xC3" "A", "A"},                              // a lead without its trail
      {"end\xC3", "end"},                             // a lead at the very end
  };
  for (const auto& c : cases) EXPECT_EQ(Latin1(c.utf8), c.latin1);
  EXPECT_EQ(Base64::DecodeToLatin1(nullptr), nullptr);
}
