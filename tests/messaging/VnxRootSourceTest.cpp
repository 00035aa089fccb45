// The look for a received text's "source" before its parse (it decides whether a connection counts as named while
// its naming frame waits) agrees with the parse that names the connection: the attribute's name in any case, the
// first of several, the value decoded, a blank or too long name naming nothing.
#include <gtest/gtest.h>
#include <rapidcheck.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "PropertyCheck.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "messaging/Comm.h"
#include "messaging/DestinatorTable.h"
#include "messaging/VnxFrame.h"

namespace {

// What the parse makes of a text's "source": whether it parsed, the attribute's value, whether it names.
struct Parsed {
  bool parsed = false;
  bool found = false;
  std::string value;
  bool names = false;
};

Parsed Parse(const std::string& text, const DestinatorTable& table) {
  Parsed result;
  XmlParseReport report;
  std::unique_ptr<IXML_Node> root(ImportXMLNode(text.c_str(), kXmlMaxParsedItems, &report));
  if (root == nullptr) return result;
  result.parsed = true;
  const char* source = root->GetAttributeStringRef("source");
  if (source == nullptr) return result;
  result.found = true;
  result.value = source;
  // As the connection names itself: a name not blank, then one the table binds.
  result.names = !DestinatorTable::MatchedName(source).empty() && table.NameFits(std::strlen(source));
  return result;
}

// The look and the parse give the same attribute, value and verdict; false (with the difference) when not.
::testing::AssertionResult LookAgreesWithParse(const std::string& text, const DestinatorTable& table) {
  const Parsed parse = Parse(text, table);
  const VnxRootSource look = FindVnxRootSource(text, table.MaxNameLength());
  const bool lookNames = Comm::NamedByLook(text, &table);
  if (!parse.parsed) return ::testing::AssertionSuccess() << "not parsed";
  const bool beyond = parse.value.size() > table.MaxNameLength();
  if (look.found != parse.found || look.beyondLimit != beyond || look.value != (beyond ? "" : parse.value) ||
      lookNames != parse.names) {
    return ::testing::AssertionFailure() << "look: found " << look.found << " value \"" << look.value << "\" beyond "
                                         << look.beyondLimit << " names " << lookNames << "; parse: found "
                                         << parse.found << " value \"" << parse.value << "\" names " << parse.names;
  }
  return ::testing::AssertionSuccess();
}

// Before, the look compared the name exactly and took the raw value: it missed "Source" and "SOURCE" (a connection
// whose naming frame waited for its parse counted as silent), and counted "&#32;", an empty "Source" before
// "source" and names over 256 bytes as named.
TEST(VnxRootSource, TheLookReadsTheSourceAsTheParseDoes) {
  const std::string longName(257, 'n');
  struct Case {
    const char* what;
    std::string text;
    bool found;
    std::string value;
    bool names;
  };
  const std::vector<Case> cases = {
      {"plain", "<VNX source=\"me\" dest=\"DEV\"><ReqState /></VNX>", true, "me", true},
      {"the name in another case", "<VNX Source=\"s\" dest=\"DEV\"><ReqState /></VNX>", true, "s", true},
      {"the name in capitals", "<VNX SOURCE=\"me\"/>", true, "me", true},
      {"a blank once decoded", "<VNX source=\"&#32;\"/>", true, " ", false},
      {"blanks and a tab once decoded", "<VNX source=\" &#9;&#x20;\"/>", true, " \t ", false},
      {"an empty one before another", "<VNX Source=\"\" source=\"N\"/>", true, "", false},
      {"the first of two", "<VNX source=\"A\" SOURCE=\"B\"/>", true, "A", true},
      {"decoded", "<VNX source=\"&amp;&#x4E;&#0000000000078;&bogus;\"/>", true, "&NN&bogus;", true},
      {"longer than 256 bytes", "<VNX source=\"" + longName + "\"/>", true, "", false},
      {"256 bytes once decoded from more", "<VNX source=\"" + std::string(128, 'a') + [] {
         std::string amps;
         for (int i = 0; i < 128; ++i) amps += "&amp;";
         return amps;
       }() + "\"/>",
       true, std::string(128, 'a') + std::string(128, '&'), true},
      {"a name with a blank before '=' is another name", "<VNX source =\"v\" sources=\"u\"/>", false, "", false},
      {"on the root only", "<VNX a=\"/\"><B source=\"w\" /></VNX>", false, "", false},
      {"after an attribute without blanks between", "<VNX\n  x>y=\"2\"source=\"t\"><A /></VNX>", true, "t", true},
  };
  DestinatorTable table;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const VnxRootSource look = FindVnxRootSource(c.text, table.MaxNameLength());
    EXPECT_EQ(look.found, c.found);
    EXPECT_EQ(look.value, c.value);
    EXPECT_EQ(Comm::NamedByLook(c.text, &table), c.names);
    const ::testing::AssertionResult agrees = LookAgreesWithParse(c.text, table);
    EXPECT_TRUE(agrees);
    EXPECT_STRNE(agrees.message(), "not parsed");
  }
}

// The look's limit bounds what it decodes: a value beyond it is reported as such, never copied whole.
TEST(VnxRootSource, AValueBeyondTheLimitIsReportedNotCopied) {
  struct Case {
    std::string value;
    size_t limit;
    bool beyond;
  };
  const std::vector<Case> cases = {
      {"abc", 3, false},     {"abcd", 3, true},          {"&amp;&amp;", 2, false}, {"&amp;&amp;&amp;", 2, true},
      {"&#x1F600;", 3, true}, {"&#x1F600;", 4, false},   {"", 0, false},           {"a", 0, true},
      {std::string(1 << 20, 'x'), 256, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.substr(0, 20) + " within " + std::to_string(c.limit));
    const VnxRootSource look = FindVnxRootSource("<VNX source=\"" + c.value + "\"/>", c.limit);
    EXPECT_TRUE(look.found);
    EXPECT_EQ(look.beyondLimit, c.beyond);
    EXPECT_LE(look.value.size(), c.limit);
  }
}

// Start tags as a client may write them: names of "source" in any case and near-misses, values of plain bytes,
// entities, blanks and long runs, several attributes, the tag closed, opened or cut.
std::string StartTagText() {
  static const std::vector<std::string> kNames = {"source", "Source", "SOURCE", "sOuRcE", "dest",
                                                  "src",    "sources", "source ", "a>b"};
  static const std::vector<std::string> kPieces = {"",      "N",     " ",         "&#32;",    "&amp;", "&#x4E;",
                                                   "&#0000000000078;", "&bogus;", "&",        "&#;",   "\t",
                                                   "&#x1F600;",        "&lt;",    "&#9;",     "x y"};
  static const std::vector<std::string> kBetween = {" ", "", "\n", "\r\n  "};
  static const std::vector<std::string> kEnds = {"/>", "><A /></VNX>", "", ">", "/", " />"};
  std::string text = *rc::gen::element<std::string>("<VNX", "<vnx", " < VNX", "<VNX\r");
  const int attributes = *rc::gen::inRange(0, 5);
  for (int i = 0; i < attributes; ++i) {
    text += *rc::gen::elementOf(kBetween);
    text += *rc::gen::elementOf(kNames);
    text += "=\"";
    const int pieces = *rc::gen::inRange(0, 4);
    for (int p = 0; p < pieces; ++p) {
      if (*rc::gen::weightedElement<int>({{4, 0}, {1, 1}}) == 1) {
        // Runs around the look's limit (a name's longest, 256 bytes), most of them at its edge.
        text += std::string(*rc::gen::weightedOneOf<size_t>({{1, rc::gen::inRange<size_t>(250, 262)},
                                                             {3, rc::gen::element<size_t>(255, 256, 257)}}),
                            'n');
      } else {
        text += *rc::gen::elementOf(kPieces);
      }
    }
    text += "\"";
  }
  return text + *rc::gen::elementOf(kBetween) + *rc::gen::elementOf(kEnds);
}

TEST(VnxRootSource, TheLookAgreesWithTheParseOverRandomStartTags) {
  DestinatorTable table;
  CheckProperty(1000, [&table] {
    const std::string text = StartTagText();
    RC_LOG() << text << "\n";
    const ::testing::AssertionResult agrees = LookAgreesWithParse(text, table);
    if (!agrees) RC_FAIL(agrees.message());
  });
}

}  // namespace
