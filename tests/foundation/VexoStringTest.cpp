/*
 * Pins down the rules of a string that has a character buffer and a capacity, and that tells
 * having no text (null buffer) from having an empty one. Tables of inputs cover construction,
 * comparison, matching, trimming and splitting, while growing and cutting are traced step by step
 * on single objects. Two limits differ: formatted output and string-to-string appends stop at
 * capacity minus one, whereas appending a plain character pointer grows the capacity by the added
 * length and cuts nothing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "foundation/VexoString.h"

namespace {

// A positive n becomes the capacity and cuts a longer text, as 3 turns abcdef into abc; zero or a
// negative n takes the text's own length. A null text gives capacity 0 even with n at 5.
struct Built {
  const char* text;
  int n;
  const char* expected;  // null: no text
  int capacity;
};

TEST(VexoString, ConstructionAndAssignKeepTheAskedCapacity) {
  const Built cases[] = {
      {"abcdef", 3, "abc", 3}, {"abc", 0, "abc", 3}, {"abc", -2, "abc", 3},
      {"", 256, "", 256},      {"ab", 10, "ab", 10}, {nullptr, 5, nullptr, 0},
  };
  for (const Built& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    VexoString built(c.text, c.n);
    VexoString assigned("previous text", 40);
    const char* returned = assigned.Assign(c.text, c.n);
    for (VexoString* s : {&built, &assigned}) {
      EXPECT_EQ(s->Capacity(), c.capacity);
      if (c.expected == nullptr) {
        EXPECT_EQ(s->GetBuffer(), nullptr);
        EXPECT_STREQ(s->CStr(), "");
        EXPECT_EQ(s->Length(), 0);
      } else {
        EXPECT_STREQ(s->CStr(), c.expected);
      }
    }
    EXPECT_EQ(returned, assigned.GetBuffer());
  }
}

TEST(VexoString, CopiesTakeTheCapacityOfTheirText) {
  VexoString sized("", 256);
  VexoString copy(sized);
  EXPECT_EQ(copy.Capacity(), 0);
  EXPECT_NE(copy.GetBuffer(), nullptr);
  // The copy has a buffer but capacity 0, which leaves Format no room, so the text stays empty.
  copy.Format("%s", "anything");
  EXPECT_STREQ(copy.CStr(), "");

  VexoString target("old", 50);
  target = VexoString("hello", 80);
  EXPECT_STREQ(target.CStr(), "hello");
  EXPECT_EQ(target.Capacity(), 5);
  target = VexoString();
  EXPECT_EQ(target.GetBuffer(), nullptr);
  EXPECT_EQ(target.Capacity(), 0);

  VexoString self("same", 20);
  VexoString& alias = self;
  self = alias;
  EXPECT_STREQ(self.CStr(), "same");

  VexoString attached;
  // Capacity follows the attached text, 3, and not the 8 bytes allocated. The test never deletes
  // the array itself, because Attach hands it over.
  char* buffer = new char[8];
  std::strcpy(buffer, "abc");
  attached.Attach(buffer);
  EXPECT_EQ(attached.GetBuffer(), buffer);
  EXPECT_EQ(attached.Capacity(), 3);
  attached.Attach(attached.GetBuffer());  // its own buffer stays
  EXPECT_STREQ(attached.CStr(), "abc");
  attached.Attach(nullptr);
  EXPECT_EQ(attached.GetBuffer(), nullptr);
}

TEST(VexoString, FormatPrintsAtMostCapacityMinusOneAndNeverGrows) {
  VexoString digits("", 10);
  char* before = digits.GetBuffer();
  EXPECT_EQ(digits.Format("%s", "0123456789"), before);
  EXPECT_STREQ(digits.CStr(), "012345678");
  EXPECT_EQ(digits.Capacity(), 10);

  digits.Format("%d-%s", 7, "x");
  EXPECT_STREQ(digits.CStr(), "7-x");

  VexoString none;
  EXPECT_EQ(none.Format("%s", "abc"), nullptr);
  EXPECT_STREQ(none.CStr(), "");
}

TEST(VexoString, AppendFormatStaysWithinTheCapacityAndIsSafeWithoutText) {
  VexoString path("/usr", 12);
  path.AppendFormat("/%s", "local");
  EXPECT_STREQ(path.CStr(), "/usr/local");
  path.AppendFormat("/%s", "packages");  // room for one more character only
  EXPECT_STREQ(path.CStr(), "/usr/local/");
  EXPECT_EQ(path.Capacity(), 12);
  path.AppendFormat("%s", "more");  // full: nothing changes
  EXPECT_STREQ(path.CStr(), "/usr/local/");

  VexoString none;
  EXPECT_EQ(none.AppendFormat("%d", 5), nullptr);
  EXPECT_EQ(none.GetBuffer(), nullptr);

  // Three characters at capacity 3 are already past the limit of 2, so the room left is negative
  // and must count as none.
  VexoString exact;
  exact.Attach(strcpy(new char[4], "abc"));  // length equals capacity
  exact.AppendFormat("%s", "d");
  EXPECT_STREQ(exact.CStr(), "abc");
}

TEST(VexoString, AppendGrowsByTheAddedLength) {
  VexoString s("ab", 10);
  s.Append("xyz");
  EXPECT_STREQ(s.CStr(), "abxyz");
  EXPECT_EQ(s.Capacity(), 13);
  s.Append(static_cast<const char*>(nullptr));
  EXPECT_STREQ(s.CStr(), "abxyz");
  EXPECT_EQ(s.Capacity(), 13);
  // The argument points into the buffer that has to grow, so its 5 characters must survive the
  // growth: 13 + 5 = 18.
  s.Append(s.CStr());  // its own text
  EXPECT_STREQ(s.CStr(), "abxyzabxyz");
  EXPECT_EQ(s.Capacity(), 18);

  VexoString none;
  none.Append("q");
  EXPECT_STREQ(none.CStr(), "q");
  EXPECT_EQ(none.Capacity(), 1);
}

// Capacities add up, not lengths, and the text may then fill the sum less one. With 4 + 4 = 8
// there is room for abcd; with 3 + 3 = 6 five characters fit and the f is lost.
TEST(VexoString, AppendOfAStringSumsCapacitiesAndCutsToCapacityMinusOne) {
  VexoString roomy("ab", 4);
  roomy.Append(VexoString("cd", 4));
  EXPECT_STREQ(roomy.CStr(), "abcd");
  EXPECT_EQ(roomy.Capacity(), 8);

  VexoString tight("abc");
  tight.Append(VexoString("def"));
  EXPECT_STREQ(tight.CStr(), "abcde");
  EXPECT_EQ(tight.Capacity(), 6);

  VexoString none;
  none.Append(VexoString("xy", 5));
  EXPECT_STREQ(none.CStr(), "xy");

  VexoString twice("ab", 5);
  twice.Append(twice);
  EXPECT_STREQ(twice.CStr(), "abab");
}

enum class Op { Equals, EqualsNoCase, EndsWith, StartsWith };

// A null own or arg stands for a string without text, which equals another such string but not an
// empty one.
struct Comparison {
  Op op;
  const char* own;
  const char* arg;
  bool expected;
};

// An empty suffix is accepted for file.xml, but an empty prefix is refused for abc and accepted
// for an empty text, so StartsWith and EndsWith are not mirror images.
TEST(VexoString, ComparisonsTreatAbsentAndEmptyTexts) {
  const Comparison cases[] = {
      {Op::Equals, nullptr, nullptr, true},
      {Op::Equals, nullptr, "", false},
      {Op::Equals, "", nullptr, false},
      {Op::Equals, "abc", "abc", true},
      {Op::Equals, "abc", "abC", false},
      {Op::Equals, "abc", "abcd", false},
      {Op::EqualsNoCase, "Lane1", "LANE1", true},
      {Op::EqualsNoCase, "lane1", "lane2", false},
      {Op::EqualsNoCase, nullptr, nullptr, true},
      {Op::EqualsNoCase, "a", nullptr, false},
      {Op::EndsWith, "file.xml", ".xml", true},
      {Op::EndsWith, "file.xml", "", true},
      {Op::EndsWith, "", "", true},
      {Op::EndsWith, "xml", "a.xml", false},
      {Op::EndsWith, "file.xml", ".XML", false},
      {Op::EndsWith, nullptr, nullptr, true},
      {Op::EndsWith, nullptr, "", false},
      {Op::StartsWith, "masque1.xml", "masque", true},
      {Op::StartsWith, "mas", "masque", false},
      {Op::StartsWith, "abc", "", false},
      {Op::StartsWith, "", "", true},
      {Op::StartsWith, nullptr, nullptr, true},
      {Op::StartsWith, "abc", nullptr, false},
  };
  for (const Comparison& c : cases) {
    SCOPED_TRACE(std::string(c.own ? c.own : "(null)") + " / " + (c.arg ? c.arg : "(null)"));
    VexoString own(c.own);
    VexoString arg(c.arg);
    switch (c.op) {
      case Op::Equals:
        EXPECT_EQ(own.Equals(c.arg), c.expected);
        EXPECT_EQ(own.Equals(arg), c.expected);
        break;
      case Op::EqualsNoCase:
        EXPECT_EQ(own.EqualsNoCase(c.arg), c.expected);
        EXPECT_EQ(own.EqualsNoCase(arg), c.expected);
        break;
      case Op::EndsWith:
        EXPECT_EQ(own.EndsWith(c.arg), c.expected);
        break;
      case Op::StartsWith:
        EXPECT_EQ(own.StartsWith(c.arg), c.expected);
        break;
    }
  }
}

TEST(VexoString, MatchesAtAndLess) {
  struct Match {
    const char* own;
    const char* text;
    int position;
    int count;
    bool expected;
  };
  // A negative position counts as 0, so sto matches at -4 and top does not. Count 0 compares the
  // whole rest: pped matches from 3, pp does not. A count that runs past the end fails, as with ed
  // at 5 and count 3.
  const Match matches[] = {
      {"stopped", "top", 1, 3, true},  {"stopped", "top", -4, 3, false}, {"stopped", "sto", -4, 3, true},
      {"stopped", "pped", 3, 0, true}, {"stopped", "pp", 3, 0, false},   {"stopped", "ed", 5, 3, false},
      {"abc", "", 3, 0, true},         {"abc", "x", 9, 1, false},        {nullptr, nullptr, 0, 1, true},
      {"abc", nullptr, 0, 1, false},
  };
  for (const Match& m : matches) {
    SCOPED_TRACE(std::string(m.text ? m.text : "(null)") + " at " + std::to_string(m.position));
    EXPECT_EQ(VexoString(m.own).MatchesAt(m.text, m.position, m.count), m.expected);
  }

  VexoString none;
  // No text sorts before the empty text and is not less than itself, as a strict ordering needs.
  EXPECT_TRUE(none.Less(VexoString("")));
  EXPECT_FALSE(none.Less(VexoString()));
  EXPECT_FALSE(VexoString("a").Less(none));
  EXPECT_TRUE(VexoString("a").Less(VexoString("b")));
  EXPECT_FALSE(VexoString("b").Less(VexoString("a")));
  EXPECT_FALSE(VexoString("a").Less(VexoString("a")));
}

TEST(VexoString, TrimEolCutsAtTheFirstLineEnd) {
  // A carriage return on its own also ends the line, so the fourth case keeps just its first
  // letter.
  const std::pair<const char*, const char*> cases[] = {
      {"line\r\n", "line"}, {"\nabc", ""}, {"abc", "abc"}, {"a\rb\n", "a"}, {"", ""}};
  for (const auto& c : cases) {
    VexoString s(c.first, 32);
    EXPECT_TRUE(s.TrimEol());
    EXPECT_STREQ(s.CStr(), c.second);
    EXPECT_EQ(s.Capacity(), 32);
  }
  VexoString none;
  EXPECT_TRUE(none.TrimEol());
  EXPECT_EQ(none.GetBuffer(), nullptr);
}

TEST(VexoString, SplitCutsInPlaceAndAppendsEveryPiece) {
  struct SplitCase {
    const char* text;
    const char* separator;
    std::vector<std::string> pieces;
    const char* remaining;
  };
  // Scanning resumes right behind the separator just found, so a--b---c leaves -c as its last
  // piece. An empty text yields one empty piece, an empty separator none. The last column is what
  // the split string itself reads as afterwards: its first piece, because the text now ends where
  // the first separator stood.
  const SplitCase cases[] = {
      {"a,,b,", ",", {"a", "", "b", ""}, "a"},
      {"abc", ",", {"abc"}, "abc"},
      {"", ",", {""}, ""},
      {",x", ",", {"", "x"}, ""},
      {"a--b---c", "--", {"a", "b", "-c"}, "a"},
      {"abc", "", {}, "abc"},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " at " + c.separator);
    VexoString s(c.text, 64);
    // The earlier element shows that Split adds to the vector without clearing it, hence the + 1
    // below.
    std::vector<VexoString> pieces{VexoString("kept")};
    s.Split(c.separator, pieces);
    ASSERT_EQ(pieces.size(), c.pieces.size() + 1);
    EXPECT_STREQ(pieces[0].CStr(), "kept");
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      EXPECT_EQ(pieces[i + 1].CStr(), c.pieces[i]);
      EXPECT_EQ(pieces[i + 1].Capacity(), static_cast<int>(c.pieces[i].size()));
    }
    EXPECT_STREQ(s.CStr(), c.remaining);
  }

  // A space inside the name adds a field: (a b) comes out as two pieces and the positions behind
  // it shift by one.
  VexoString stat("12 (a b) S 1", 64);
  std::vector<VexoString> fields;
  stat.Split(' ', fields);
  ASSERT_EQ(fields.size(), 5u);
  EXPECT_STREQ(fields[2].CStr(), "b)");

  VexoString none;
  none.Split(',', fields);
  none.Split(",", fields);
  EXPECT_EQ(fields.size(), 5u);
}

TEST(VexoString, CStrLessOrdersMapsByBytes) {
  std::map<const char*, int, CStrLess> byName;
  // Another address with the same characters must find the key, which a plain pointer comparison
  // would miss.
  std::string b = "beta";
  byName["beta"] = 2;
  byName["Alpha"] = 1;
  byName["alpha"] = 3;
  EXPECT_EQ(byName.count(b.c_str()), 1u);
  std::vector<std::string> order;
  for (const auto& entry : byName) order.emplace_back(entry.first);
  EXPECT_EQ(order, (std::vector<std::string>{"Alpha", "alpha", "beta"}));
}

}  // namespace
