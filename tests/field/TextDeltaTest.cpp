/*
 * Checks TextDelta by a round trip: the delta it makes is applied to the base by an independent
 * decoder, and the result must be the new text. One case also fixes the exact form of the delta,
 * and the last test covers texts for which none is made.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "field/TextDelta.h"

namespace {

// A decoder written from the token grammar alone: rebuilds the new text from the base and the delta.
bool ApplyDelta(const std::string& base, const std::string& delta, std::string* out) {
  // b counts the base characters used up so far, at is the position in the delta.
  size_t b = 0, at = 0;
  out->clear();
  while (at < delta.size()) {
    char* end = nullptr;
    // The number comes before its letter: for S it is how many base characters to keep, for D how
    // many to skip.
    unsigned long first = std::strtoul(delta.c_str() + at, &end, 10);
    at = static_cast<size_t>(end - delta.c_str());
    if (at >= delta.size()) return false;
    if (delta[at] == 'S') {
      if (b + first > base.size()) return false;
      *out += base.substr(b, first);
      b += first;
      ++at;
    } else if (delta[at] == 'D') {
      // After D come a second count, another D and that many new characters. Taking them by count
      // lets them contain digits, S or D.
      unsigned long count = std::strtoul(delta.c_str() + at + 1, &end, 10);
      at = static_cast<size_t>(end - delta.c_str());
      if (at >= delta.size() || delta[at] != 'D' || at + 1 + count > delta.size()) return false;
      *out += delta.substr(at + 1, count);
      b += first;
      at += 1 + count;
    } else {
      return false;
    }
  }
  // The base must be used up completely. A D run may carry b beyond its end, hence >= and not ==.
  return b >= base.size();
}

TEST(TextDelta, RebuildsTheNewTextFromTheBase) {
  struct Case {
    std::string base, text;
  } cases[] = {
      {"<Line x=\"10\" y=\"20\"/><Text v=\"abc\"/>", "<Line x=\"12\" y=\"20\"/><Text v=\"abc\"/>"},
      {"<Line x=\"10\" y=\"20\"/>", "<Line x=\"10\" y=\"20\"/><Line x=\"30\" y=\"40\"/>"},   // base ends first
      {"<Line x=\"10\" y=\"20\"/><Line x=\"30\" y=\"40\"/>", "<Line x=\"10\" y=\"20\"/>"},   // new text ends first
      {"same text", "same text"},
      {"<A v=\"1\"/><B v=\"22\"/><C v=\"333\"/>", "<A v=\"9\"/><B v=\"2\"/><C v=\"3334\"/>"},
      {"", "<A/>"},
  };
  for (const Case& c : cases) {
    std::string delta, rebuilt;
    ASSERT_TRUE(TextDelta(c.base, c.text, &delta)) << c.text;
    ASSERT_TRUE(ApplyDelta(c.base, delta, &rebuilt)) << delta;
    EXPECT_EQ(rebuilt, c.text) << delta;
  }
  std::string delta;
  ASSERT_TRUE(TextDelta("<Line x=\"10\" y=\"20\"/>", "<Line x=\"12\" y=\"20\"/>", &delta));
  // Ten characters up to the 1 are kept, "1D1D2" replaces the 0 by a 2, and the last ten are kept.
  EXPECT_EQ(delta, "10S" "1D1D2" "10S");
}

TEST(TextDelta, NoResynchronisationSendsTheWholeText) {
  std::string delta = "kept";
  // The texts share a beginning but nothing after the difference, so the call fails and leaves
  // delta untouched.
  EXPECT_FALSE(TextDelta("abcX", "abcY", &delta));
  EXPECT_EQ(delta, "kept");
  EXPECT_FALSE(TextDelta("completely", "different!", &delta));
}

}  // namespace
