#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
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

// What peers rely on, as the decoder has always given it: blanks, line breaks and other characters outside the
// alphabet take a value's place as 0, '=' in the last two characters shortens the count, a final group without
// padding gives one byte per character, and a NUL ends the text.
TEST(Base64, EdgeCasesDecodeAsBefore) {
  struct Case {
    const char* text;
    size_t size;  // of the text, a NUL in it included
    size_t n;     // characters handed to the decoder
    const char* bytes;
    size_t length;
  };
  const std::vector<Case> cases = {
      {"", 0, 0, "", 0},
      {"A", 1, 1, "\x00", 1},
      {"Z", 1, 1, "\x64", 1},
      {"=", 1, 1, "", 0},
      {"\n", 1, 1, "\x00", 1},
      {"Zg", 2, 2, "\x66\x00", 2},
      {"==", 2, 2, "", 0},
      {"A=", 2, 2, "\x00", 1},
      {"=A", 2, 2, "\x00", 1},
      {"Zg=", 3, 3, "\x66\x00", 2},
      {"Zm9", 3, 3, "\x66\x6F\x40", 3},
      {"=A=", 3, 3, "\x00\x00", 2},
      {"a=b", 3, 3, "\x68\x06", 2},
      {"Zg==", 4, 4, "\x66", 1},
      {"Zm8=", 4, 4, "\x66\x6F", 2},
      {"Zm9v", 4, 4, "\x66\x6F\x6F", 3},
      {"Zg=A", 4, 4, "\x66\x00", 2},
      {"Z===", 4, 4, "\x64", 1},
      {"====", 4, 4, "\x00", 1},
      {"Zm9vYg", 6, 6, "\x66\x6F\x6F\x62\x00", 5},
      {"Zm9vYmE", 7, 7, "\x66\x6F\x6F\x62\x61\x00", 6},
      {"Zm9vYg==", 8, 8, "\x66\x6F\x6F\x62", 4},
      {"Zm9v\nYmFy", 9, 9, "\x66\x6F\x6F\x01\x89\x85\xC8", 7},
      {" Zm9v", 5, 5, "\x01\x99\xBD\xBC", 4},
      {"Zm9v ", 5, 5, "\x66\x6F\x6F\x00", 4},
      {"Zm-_", 4, 4, "\x66\x60\x00", 3},
      {"Zm9v\r\n", 6, 6, "\x66\x6F\x6F\x00\x00", 5},
      {"Zm\x80" "v", 4, 4, "\x66\x60\x2F", 3},
      {"Zm9v\tYg==", 9, 9, "\x66\x6F\x6F\x01\x88", 5},
      {"!!!!", 4, 4, "\x00\x00\x00", 3},
      {"Zm\0" "v", 4, 4, "\x66\x60", 2},
      {"\0abc", 4, 4, "", 0},
      {"Zm9v", 4, 400, "\x66\x6F\x6F", 3},
      {"Zm9vYg=", 7, 7, "\x66\x6F\x6F\x62\x00", 5},
      {"Zm9v=", 5, 5, "\x66\x6F\x6F", 3},
      {"Zm9v==", 6, 6, "\x66\x6F\x6F", 3},
      {"+/+/", 4, 4, "\xFB\xFF\xBF", 3},
      {"////", 4, 4, "\xFF\xFF\xFF", 3},
      {"Zm9vYmFy", 8, 5, "\x66\x6F\x6F\x60", 4},
  };
  for (const Case& c : cases) {
    // The text in a buffer of its own size, so that a read past the count shows under the sanitizer.
    const std::string whole(c.text, c.size);
    std::vector<char> text(whole.begin(), whole.end());
    text.push_back('\0');
    SCOPED_TRACE(::testing::PrintToString(whole) + " n=" + std::to_string(c.n));
    const std::string expected(c.bytes, c.length);
    size_t n = 99;
    std::unique_ptr<unsigned char[]> bytes(Base64::Decode(text.data(), c.n, &n));
    ASSERT_NE(bytes, nullptr);
    ASSERT_EQ(n, c.length);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.get()), n), expected);
    std::vector<unsigned char> into(Base64::DecodedCapacity(std::min(c.n, c.size)), 0xAA);
    into.push_back(0xAA);
    ASSERT_EQ(Base64::DecodeInto(text.data(), c.n, into.data()), c.length);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(into.data()), n), expected);
  }
}

// Random texts of alphabet, padding, blanks and other bytes decode as one value per character would.
TEST(Base64, RandomTextsDecodeAsOneValuePerCharacter) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  auto value = [&](unsigned char c) -> unsigned {
    const size_t at = c == 0 ? std::string::npos : alphabet.find(static_cast<char>(c));
    return at == std::string::npos ? 0 : static_cast<unsigned>(at);
  };
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    std::string text(random() % 40, '\0');
    for (char& c : text) {
      const unsigned pick = random() % 10;
      c = pick < 7 ? alphabet[random() % 64] : pick == 7 ? '=' : pick == 8 ? ' ' : static_cast<char>(random() % 255 + 1);
    }
    // The reference: every character a 6-bit value, r bytes from a final group of r, '=' at the end not counted.
    std::string expected;
    for (size_t i = 0; i < text.size(); i += 4) {
      unsigned v = 0;
      const size_t count = std::min<size_t>(4, text.size() - i);
      for (size_t k = 0; k < count; ++k) v |= value(static_cast<unsigned char>(text[i + k])) << (18 - 6 * k);
      for (size_t k = 0; k < (count == 4 ? 3 : count); ++k) expected.push_back(static_cast<char>(v >> (16 - 8 * k)));
    }
    for (size_t k = text.size() >= 2 ? text.size() - 2 : 0; k < text.size(); ++k) {
      if (text[k] == '=') expected.pop_back();
    }
    EXPECT_EQ(DecodeText(text), expected) << ::testing::PrintToString(text);
  }
}
