/*
 * Exercises the regular expression wrapper in its order of use: set the flags, compile with a
 * number of slots, match a text, then fetch groups by index, where 0 is the whole match. The slot
 * count includes the whole match, so an expression with two groups asks for 3. A failed compile, a
 * failed match or a new compile leaves no groups to fetch.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/XRegex.h"

namespace {

// The output starts as a marker text, so a call that leaves it alone can be told from one that
// writes.
std::string Get(const XRegex& re, int index, bool* ok = nullptr) {
  VexoString out("unchanged", 0);
  const bool found = re.GetMatch(index, out);
  if (ok != nullptr) *ok = found;
  return out.CStr();
}

}  // namespace

TEST(XRegex, ExtendedGroupsAreHandedOutByIndex) {
  XRegex re;
  re.SetExtended(true);
  ASSERT_TRUE(re.Compile("period_([[:digit:]]+)", 2));
  ASSERT_TRUE(re.Match("period_15"));
  bool ok = false;
  EXPECT_EQ(Get(re, 0, &ok), "period_15");
  EXPECT_TRUE(ok);
  EXPECT_EQ(Get(re, 1, &ok), "15");
  EXPECT_TRUE(ok);
  EXPECT_EQ(Get(re, 2, &ok), "unchanged");
  EXPECT_FALSE(ok);
  Get(re, -1, &ok);
  EXPECT_FALSE(ok);
}

TEST(XRegex, GroupOutcomes) {
  XRegex re;
  re.SetExtended(true);
  // Group 1 may be empty, group 2 may not take part at all.
  ASSERT_TRUE(re.Compile("^TZ=([A-Z]*)(,x)?$", 3));
  struct Case {
    const char* text;
    bool matches;
    int index;
    bool ok;
    const char* out;
  } cases[] = {
      {"TZ=CET", true, 1, true, "CET"},
      {"TZ=", true, 1, true, "unchanged"},  // empty group: true, output untouched
      {"TZ=CET", true, 2, false, "unchanged"},
      {"TZ=CET,x", true, 2, true, ",x"},
      {"TZ=cet", false, 0, false, "unchanged"},
      {"TZ=CET", true, 3, false, "unchanged"},
  };
  // One object runs through all cases, so groups found in an earlier text must not show up in a
  // later one; TZ=cet follows a case that did match.
  for (const Case& c : cases) {
    EXPECT_EQ(re.Match(c.text), c.matches) << c.text;
    bool ok = false;
    EXPECT_EQ(Get(re, c.index, &ok), c.out) << c.text << " #" << c.index;
    EXPECT_EQ(ok, c.ok) << c.text << " #" << c.index;
  }
}

TEST(XRegex, NothingCompiledOrFailedCompileNeverMatches) {
  XRegex re;
  EXPECT_FALSE(re.Match("anything"));
  EXPECT_EQ(Get(re, 0), "unchanged");

  VexoString error("untouched", 0);
  re.GetErrorText(error);
  EXPECT_STREQ(error.CStr(), "untouched");

  re.SetExtended(true);
  // The bracket and the group are never closed, so the compile fails, and Match must then refuse
  // as if nothing was compiled.
  EXPECT_FALSE(re.Compile("masque([[:digit:]+", 2));
  EXPECT_NE(re.LastError(), 0);
  EXPECT_FALSE(re.Match("masque12"));
  re.GetErrorText(error);
  EXPECT_GT(error.Length(), 0);
  EXPECT_STRNE(error.CStr(), "untouched");
}

TEST(XRegex, SecondCompileReplacesTheExpressionAndItsSlots) {
  XRegex re;
  re.SetExtended(true);
  ASSERT_TRUE(re.Compile("masque([[:digit:]]*)[.]xml", 2));
  ASSERT_TRUE(re.Match("masque12.xml"));
  EXPECT_EQ(Get(re, 1), "12");
  ASSERT_TRUE(re.Compile("^[[:digit:]]*$", 1));
  bool ok = true;
  Get(re, 1, &ok);
  EXPECT_FALSE(ok);
  Get(re, 0, &ok);
  EXPECT_FALSE(ok);  // no match yet with the new expression
  EXPECT_TRUE(re.Match("0042"));
  EXPECT_FALSE(re.Match("42a"));
}

TEST(XRegex, FailedMatchForgetsTheGroupsOfTheEarlierText) {
  XRegex re;
  re.SetExtended(true);
  ASSERT_TRUE(re.Compile("([a-z]+)=([0-9]+)", 3));
  ASSERT_TRUE(re.Match("some_long_prefix key=123456789"));
  EXPECT_EQ(Get(re, 2), "123456789");
  // The number stood at offsets 21 to 29. Stale offsets would run past the end of x, and in the
  // longer text would pick out an unrelated piece.
  for (const char* other : {"x", "a text just as long, without the pair"}) {
    EXPECT_FALSE(re.Match(other));
    bool ok = true;
    EXPECT_EQ(Get(re, 2, &ok), "unchanged") << other;
    EXPECT_FALSE(ok);
  }
}

TEST(XRegex, BasicSyntaxUnlessExtendedAndNewlineSensitivity) {
  XRegex basic;
  ASSERT_TRUE(basic.Compile("a+", 1));
  EXPECT_TRUE(basic.Match("a+"));  // '+' is a plain character in basic syntax
  EXPECT_FALSE(basic.Match("aa"));

  XRegex re;
  re.SetExtended(true);
  ASSERT_TRUE(re.Compile("^b", 1));
  EXPECT_FALSE(re.Match("a\nb"));
  re.SetNewline(true);
  EXPECT_FALSE(re.Match("a\nb"));  // the flag acts on the next Compile only
  ASSERT_TRUE(re.Compile("^b", 1));
  EXPECT_TRUE(re.Match("a\nb"));
  re.SetNewline(false);
  ASSERT_TRUE(re.Compile("^b", 1));
  EXPECT_FALSE(re.Match("a\nb"));
}

TEST(XRegex, FreeKeepsTheFlags) {
  XRegex re;
  re.SetExtended(true);
  ASSERT_TRUE(re.Compile("x+", 1));
  re.Free();
  EXPECT_FALSE(re.Match("xx"));
  // In basic syntax x+ would need a literal plus sign, so matching xx shows that the extended flag
  // outlived Free.
  ASSERT_TRUE(re.Compile("x+", 1));
  EXPECT_TRUE(re.Match("xx"));
}
