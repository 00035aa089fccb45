/*
 * Runs a percent encoder over a table of texts, with and without extra characters the caller lets
 * through.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/PercentEncoding.h"

TEST(PercentEncoding, UnreservedAndCallerSafeBytesPassOthersBecomeUpperHex) {
  struct Case {
    std::string text;
    const char* alsoSafe;
    std::string encoded;
  };
  // Binary texts carry an explicit length, so a zero byte inside is encoded as %00 instead of
  // ending the text.
  const Case cases[] = {
      {"Az09-._~", "", "Az09-._~"},
      {"a&b=c d", "", "a%26b%3Dc%20d"},
      {"dir/clip 1.mkv", "/", "dir/clip%201.mkv"},
      {"dir/clip", "", "dir%2Fclip"},
      {std::string("\xE9\x01\xFF", 3), "", "%E9%01%FF"},
      {std::string("a\0b", 3), "/", "a%00b"},
      {"", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.encoded, PercentEncode(c.text, c.alsoSafe)) << c.encoded;
}
