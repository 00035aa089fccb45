// The request text routines: word lookup, query parsing, pattern removal, the head checks and the client
// file-name check, as tables; hostile bytes never crash the head check.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "http/HTTPCmdHandler.h"
#include "http/HTTPCommandFactory.h"
#include "http/HttpFileName.h"
#include "http/HttpQueryString.h"
#include "http/HttpRequestCheck.h"

namespace {

// One lookup: a word and a method number (1 for GET, 2 for POST, 0 for anything else) with the row
// word expected. Comparing words instead of indexes keeps the cases valid when rows change places.
struct WordCase {
  const char* word;
  int method;
  const char* row;  // expected row word, "" for the unknown handler
};

// The row's own spelling comes back, so "COMMANDS" yields "Commands". A word matches whole:
// "getlivex" finds nothing although "getlive" has a row. Method 0 still reaches "getlive", while
// "settimezone" turns it away.
TEST(HttpCommandTable, WordsMatchCaseInsensitivelyAndPostOnlyWordsNeedPost) {
  const WordCase cases[] = {
      {"getinfo", 1, "getinfo"},       {"GETINFO", 1, "getinfo"},     {"GetLive", 0, "getlive"},
      {"setmask", 1, ""},              {"setmask", 2, "setmask"},     {"SETCONFIG", 2, "setconfig"},
      {"settimezone", 0, ""},          {"COMMANDS", 2, "Commands"},   {"Commands", 1, ""},
      {"stopuser", 1, "stopuser"},     {"enduser", 1, "enduser"},     {"getvideocliplist", 1, "getvideocliplist"},
      {"getlivex", 1, ""},             {"", 1, ""},                   {"triggerincident", 2, "triggerincident"},
  };
  for (const WordCase& c : cases) {
    // A miss goes through RowWord too, which must answer it with "" and not with null.
    int row = HTTPCommandFactory::FindRow(c.word, c.method);
    EXPECT_STREQ(HTTPCommandFactory::RowWord(row), c.row) << c.word << " method " << c.method;
  }
  // Pins the table's size, so adding or removing a row means changing this number.
  EXPECT_EQ(HTTPCommandFactory::RowCount(), 50);
}

// An unknown method word is no parse failure: the rest of the text still comes back, with method
// 0. Null is left for text without a blank after the word.
TEST(HttpCommandTable, MethodWordIsCaseSensitive) {
  const std::pair<const char*, int> cases[] = {{"GET /x", 1}, {"POST /x", 2}, {"gEt /x", 0}, {"PUT /x", 0}};
  for (const auto& c : cases) {
    std::string text = c.first;
    // Starting at -1, a value no case expects, shows that ParseMethod writes the method even for
    // an unknown word.
    int method = -1;
    char* rest = HTTPCommandFactory::GetInstance()->ParseMethod(&text[0], &method);
    ASSERT_NE(rest, nullptr);
    EXPECT_STREQ(rest, "/x");
    EXPECT_EQ(method, c.second) << c.first;
  }
  std::string noBlank = "GET/getinfo";
  int method = -1;
  EXPECT_EQ(HTTPCommandFactory::GetInstance()->ParseMethod(&noBlank[0], &method), nullptr);
}

// Copies every pair in the order reported, so a test can compare them once the parser has
// returned.
class RecordingCallback : public HTTPQueryParserCallback {
 public:
  void OnParam(const char* key, const char* value) override { pairs.emplace_back(key, value); }
  std::vector<std::pair<std::string, std::string>> pairs;
};

struct QueryCase {
  const char* query;
  std::vector<std::pair<std::string, std::string>> expected;
};

// Without a closing blank nothing is reported, not even complete pairs. A piece without '=' or
// without a value gives no pair, and the empty piece in "a=1&&b=2" ends the parse before b. The
// first '=' splits, so "k=v=w" gives "v=w"; an empty key is allowed, and escapes arrive undecoded.
TEST(HttpQueryString, ParsesPairsUpToTheBlank) {
  const QueryCase cases[] = {
      {"fps=1&x HTTP/1.0\r\n", {{"fps", "1"}}},
      {"fps= HTTP/1.0\r\n", {}},
      {"a=1&&b=2 HTTP/1.0\r\n", {{"a", "1"}}},
      {"a=1&b=2& HTTP/1.0\r\n", {{"a", "1"}, {"b", "2"}}},
      {"a=1&b=2\r\n\r\n", {}},
      {"a=1&b=2", {}},
      {"presetname=%22Preset%201%22 HTTP/1.0\r\n", {{"presetname", "%22Preset%201%22"}}},
      {"k=v=w&=x HTTP/1.0\r\n", {{"k", "v=w"}, {"", "x"}}},
      {"HTTP/1.0\r\n\r\n", {}},
  };
  for (const QueryCase& c : cases) {
    std::string text = c.query;
    RecordingCallback callback;
    ParseQueryString(&callback, &text[0]);
    EXPECT_EQ(callback.pairs, c.expected) << c.query;
  }
  RecordingCallback callback;
  // A null query reports nothing, and a null callback beside it is accepted.
  ParseQueryString(&callback, nullptr);
  ParseQueryString(nullptr, nullptr);
  EXPECT_TRUE(callback.pairs.empty());
}

// The replacement goes only between non-empty pieces: "%20a%20%20b%20" becomes "a_b", with nothing
// at either end and one "_" for the doubled pattern.
TEST(HttpQueryString, RemoveAndReplaceJoinTheNonEmptyPieces) {
  struct Case {
    const char* text;
    const char* pattern;
    const char* removed;
    const char* replaced;  // pattern replaced by "_"
  };
  const Case cases[] = {
      {"%22LOG%22", "%22", "LOG", "LOG"},
      {"%20a%20%20b%20", "%20", "ab", "a_b"},
      {"Preset%201", "%20", "Preset1", "Preset_1"},
      {"%22%22", "%22", "", ""},
      {"plain", "%22", "plain", "plain"},
      {"", "%22", "", ""},
  };
  for (const Case& c : cases) {
    char out[64];
    RemoveAll(c.text, c.pattern, out, sizeof(out));
    EXPECT_STREQ(out, c.removed) << c.text;
    ReplaceAll(c.text, c.pattern, "_", out, sizeof(out));
    EXPECT_STREQ(out, c.replaced) << c.text;
  }
  // The size includes the terminator, so four bytes hold "abc" and the closing zero.
  char small[4];
  RemoveAll("abcdef", "x", small, sizeof(small));
  EXPECT_STREQ(small, "abc");
}

// "." and ".." are refused as whole names, not for their dots, since "..." passes. The longest
// name accepted has 255 characters.
TEST(HttpFileName, OnlyPlainNamesPass) {
  const std::pair<std::string, bool> cases[] = {
      {"log_1.csv", true}, {"a b.txt", true},          {"", false},      {".", false},
      {"..", false},       {"../x", false},            {"a/b", false},   {"a\\b", false},
      {"a\nb", false},     {std::string(255, 'x'), true}, {std::string(256, 'x'), false}, {"...", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPlainClientFileName(c.first.c_str()), c.second) << c.first;
  EXPECT_FALSE(IsPlainClientFileName(nullptr));
}

// Runs the two steps in the order they depend on: the head's end found first is an argument of the
// check. The default cap is 1048576 bytes.
HttpRequestVerdict Check(const std::string& text, int64_t cap = 1024 * 1024) {
  int head = FindHeadEnd(text.data(), static_cast<int>(text.size()));
  return CheckRequestHead(text.data(), static_cast<int>(text.size()), head, cap);
}

TEST(HttpRequestCheck, HeadsThatCannotReachAHandlerAreRefused) {
  using V = HttpRequestVerdict;
  // The cap itself is allowed and one byte more is kTooLarge, as is a number too long for 64 bits;
  // a sign, a trailing letter or a missing number is kBadRequest. The case with a zero byte needs
  // its explicit length, or the string would end at "/get".
  const std::pair<std::string, V> cases[] = {
      {"GET /getinfo HTTP/1.0\r\n\r\n", V::kOk},
      {"GET /getlive?fps=1 HTTP/1.0\r\n\r\n", V::kOk},
      {"GET/getinfo\r\n\r\n", V::kBadRequest},
      {"GET /getinfo\r\n\r\n", V::kBadRequest},
      {"GET /getinfo\r\nHost: a\r\n\r\n", V::kOk},
      {std::string("GET /get\0info HTTP/1.0\r\n\r\n", 27), V::kBadRequest},
      {"POST /settuning HTTP/1.0\r\nContent-Length: 12\r\n\r\n", V::kOk},
      {"POST /settuning HTTP/1.0\r\nContent-Length:12 \r\n\r\n", V::kOk},
      {"POST /settuning HTTP/1.0\r\nContent-Length: -1\r\n\r\n", V::kBadRequest},
      {"POST /settuning HTTP/1.0\r\nContent-Length: 12x\r\n\r\n", V::kBadRequest},
      {"POST /settuning HTTP/1.0\r\nContent-Length: \r\n\r\n", V::kBadRequest},
      {"POST /settuning HTTP/1.0\r\nContent-Length: 1048576\r\n\r\n", V::kOk},
      {"POST /settuning HTTP/1.0\r\nContent-Length: 1048577\r\n\r\n", V::kTooLarge},
      {"POST /settuning HTTP/1.0\r\nContent-Length: 99999999999999999999999\r\n\r\n", V::kTooLarge},
      {"no head end", V::kBadRequest},
  };
  for (const auto& c : cases) EXPECT_EQ(Check(c.first), c.second) << c.first;
}

// Hostile bytes: random heads with the separators that matter never crash the check or the factory.
TEST(HttpRequestCheck, RandomHeadsNeverCrashTheCheckOrTheFactory) {
  // The fixed seed gives the same heads on every run, so a failure can be repeated.
  std::mt19937 random(7);
  const char alphabet[] = " ?/&=%\r\n\0azGETPOSTContent-Length:0123456789";
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    int length = static_cast<int>(random() % 120);
    // Taking one off sizeof leaves out only the literal's terminator; the zero byte inside the
    // alphabet is still drawn.
    for (int i = 0; i < length; ++i) text += alphabet[random() % (sizeof(alphabet) - 1)];
    text += "\r\n\r\n";
    // Only heads that pass the check go on, because the factory is meant to see no others.
    if (Check(text) != HttpRequestVerdict::kOk) continue;
    // The factory gets a writable copy of its own, so the query parser below starts from the text
    // as generated.
    std::string copy = text;
    HTTPCmdHandler* handler = HTTPCommandFactory::GetInstance()->Create(&copy[0], nullptr);
    delete handler;
    RecordingCallback callback;
    std::string query = text;
    ParseQueryString(&callback, &query[0]);
  }
}

}  // namespace

// Null means that nothing of the set was found to decode: '+' counts for kForm but not for
// kQuoting, so "plain+text" decodes under the first only. Hex digits match in either case.
TEST(HttpQueryString, PercentDecodingTurnsBackItsSetsEscapesOnly) {
  struct Case {
    const char* text;
    PercentSet set;
    // Counts decoded characters without the terminator, unlike the size given to RemoveAll: 4
    // yields "abc ", four characters.
    size_t size;
    const char* decoded;  // null: no buffer
  };
  const Case cases[] = {
      {"a%20b%22c%2Bd%3Ce%3Ef", PercentSet::kQuoting, 64, "a b\"c+d<e>f"},
      {"a%20b%22c%2bd%3ce%3ef", PercentSet::kQuoting, 64, "a b\"c+d<e>f"},
      {"plain+text%41", PercentSet::kQuoting, 64, nullptr},
      {"plain+text", PercentSet::kForm, 64, "plain text"},
      {"%2F%3D%20", PercentSet::kForm, 64, "/= "},
      {"x%2Fy%20", PercentSet::kQuoting, 64, "xy "},            // an escape outside the set goes whole
      {"%41%20%2", PercentSet::kQuoting, 64, "41 "},            // a lone '%' goes alone, a cut escape whole
      {"%%20%", PercentSet::kQuoting, 64, " "},
      {"abc%20def", PercentSet::kQuoting, 4, "abc "},           // cut to the size asked for
      {"", PercentSet::kForm, 64, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::unique_ptr<char[]> out = PercentDecode(c.text, c.text + std::strlen(c.text), c.size, c.set);
    if (c.decoded == nullptr) {
      EXPECT_EQ(out, nullptr);
    } else {
      // Stops here on null, since the next line reads the buffer.
      ASSERT_NE(out, nullptr);
      EXPECT_STREQ(out.get(), c.decoded);
    }
  }
  // Only the range is read: an escape that the range cuts is dropped, and nothing beyond it decoded.
  const char text[] = "ab%20%3C";
  // Seven characters end the range after "%3", so the 'C' that would complete "%3C" lies just
  // outside it.
  std::unique_ptr<char[]> out = PercentDecode(text, text + 7, 64, PercentSet::kQuoting);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out.get(), "ab ");
}
