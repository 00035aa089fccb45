/*
 * Cuts query strings into name and value pairs, strips or swaps patterns in parameter values,
 * escapes text for XML, reads decimal numbers and decodes percent escapes. The parser hands its
 * pairs out still encoded, so cleaning or decoding a value is a separate call. The char-buffer
 * variants and the name cleaning go through the std::string ReplaceAll, which joins what Pieces
 * finds. No state is kept between calls.
 */
#include "http/HttpQueryString.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "foundation/XmlTextCodec.h"
#include "http/HTTPCmdHandler.h"

// OnParam gets pointers into query, so they last no longer than that buffer. From "a=1&b=&c=x=y
// HTTP/1.0" the callback gets a with 1 and c with x=y: b has no value, and only the first equals
// sign of a pair splits it.
void ParseQueryString(HTTPQueryParserCallback* callback, char* query) {
  if (callback == nullptr || query == nullptr) return;
  char* stop = strpbrk(query, " \r\n");
  if (stop == nullptr || *stop != ' ') return;
  *stop = '\0';
  char* pair = query;
  for (;;) {
    char* amp = strchr(pair, '&');
    if (amp != nullptr) *amp = '\0';
    if (*pair == '\0') return;
    char* equals = strchr(pair, '=');
    if (equals != nullptr && equals[1] != '\0') {
      *equals = '\0';
      callback->OnParam(pair, equals + 1);
    }
    if (amp == nullptr) return;
    pair = amp + 1;
  }
}

char* StrDup(const char* text) {
  if (text == nullptr) return nullptr;
  size_t n = strlen(text);
  char* copy = new char[n + 1];
  memcpy(copy, text, n + 1);
  return copy;
}

namespace {

std::vector<std::string> Pieces(const std::string& text, const std::string& pattern) {
  std::vector<std::string> pieces;
  // An empty pattern is found at every position without moving start on, so the loop below would
  // never end.
  if (pattern.empty()) {
    if (!text.empty()) pieces.push_back(text);
    return pieces;
  }
  size_t start = 0;
  for (;;) {
    size_t at = text.find(pattern, start);
    std::string piece = text.substr(start, at == std::string::npos ? std::string::npos : at - start);
    if (!piece.empty()) pieces.push_back(piece);
    if (at == std::string::npos) return pieces;
    start = at + pattern.size();
  }
}

// With outSize 5, at most 4 characters and the NUL are written.
void CopyOut(const std::string& result, char* out, int outSize) {
  if (out == nullptr || outSize <= 0) return;
  size_t n = result.size() < static_cast<size_t>(outSize - 1) ? result.size() : static_cast<size_t>(outSize - 1);
  memcpy(out, result.data(), n);
  out[n] = '\0';
}

}  // namespace

std::string ReplaceAll(const std::string& text, const std::string& pattern, const std::string& replacement) {
  std::string result;
  std::vector<std::string> pieces = Pieces(text, pattern);
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) result += replacement;
    result += pieces[i];
  }
  return result;
}

// The result is complete before out is written, so out may be the buffer that text points to.
void RemoveAll(const char* text, const char* pattern, char* out, int outSize) {
  CopyOut(ReplaceAll(text ? text : "", pattern ? pattern : "", ""), out, outSize);
}

void ReplaceAll(const char* text, const char* pattern, const char* replacement, char* out, int outSize) {
  CopyOut(ReplaceAll(text ? text : "", pattern ? pattern : "", replacement ? replacement : ""), out, outSize);
}

// Blanks come from joining pieces, so outer ones vanish and runs shrink: "%20a%20%20b%20" gives "a
// b".
std::string CleanNameParameter(const char* value) {
  return ReplaceAll(ReplaceAll(value ? value : "", "%22", ""), "%20", " ");
}

std::string EscapeXmlAttribute(const std::string& text) {
  // Measured first, then filled: both calls need the same text and kind, or the escaped text would
  // not fit the string.
  std::string out(XmlTextCodec::EscapedLength(text.c_str(), XmlTextCodec::Kind::AttributeValue), '\0');
  if (!out.empty()) XmlTextCodec::WriteEscaped(&out[0], text.c_str(), XmlTextCodec::Kind::AttributeValue);
  return out;
}

bool ParseDecimalInt(const char* text, int* value) {
  if (text == nullptr) return false;
  bool negative = *text == '-';
  const char* p = negative ? text + 1 : text;
  if (*p == '\0') return false;
  long long result = 0;
  for (; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    result = result * 10 + (*p - '0');
    // Stops long before long long can overflow, yet lets 2147483648 through, since with a minus
    // sign it is the smallest int. The check after the loop refuses it without one. On failure
    // value is left untouched.
    if (result > 2147483648LL) return false;
  }
  if (negative) result = -result;
  if (result > 2147483647LL || result < -2147483648LL) return false;
  *value = static_cast<int>(result);
  return true;
}

namespace {

// The character of the escape "%<tens><unit>" in the set, 0 when it is not one of the set's.
char EscapedCharacter(char tens, char unit, PercentSet set) {
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(unit)));
  if (tens == '2') {
    if (upper == '0') return ' ';
    if (upper == '2') return '"';
    if (upper == 'B') return '+';
    if (upper == 'F' && set == PercentSet::kForm) return '/';
  } else if (tens == '3') {
    if (upper == 'C') return '<';
    if (upper == 'E') return '>';
    if (upper == 'D' && set == PercentSet::kForm) return '=';
  }
  // No escape in the set stands for NUL, so 0 is free to mean "not in the set".
  return 0;
}

bool HoldsEscape(const char* begin, const char* end, PercentSet set) {
  for (const char* p = begin; p < end; ++p) {
    if (*p == '+' && set == PercentSet::kForm) return true;
    if (*p == '%' && end - p >= 3 && EscapedCharacter(p[1], p[2], set) != 0) return true;
  }
  return false;
}

}  // namespace

// Null also tells the caller that the text can be used as it stands: "%41" alone gives null, while
// "%41%20" gives "41" and a blank, because one known escape sends the whole range through the
// loop.
std::unique_ptr<char[]> PercentDecode(const char* begin, const char* end, size_t size, PercentSet set) {
  if (begin == nullptr || end == nullptr || end < begin || !HoldsEscape(begin, end, set)) return nullptr;
  std::unique_ptr<char[]> out(new char[size + 1]);
  size_t length = 0;
  for (const char* p = begin; p < end && length < size;) {
    if (*p != '%') {
      out[length++] = (*p == '+' && set == PercentSet::kForm) ? ' ' : *p;
      ++p;
      continue;
    }
    // The length test comes first because p[1] may lie past the range, which need not end in a
    // NUL.
    if (end - p < 2 || (p[1] != '2' && p[1] != '3')) {
      ++p;  // a lone '%'
      continue;
    }
    if (end - p < 3) break;  // an escape cut by the end of the range
    const char decoded = EscapedCharacter(p[1], p[2], set);
    if (decoded != 0) out[length++] = decoded;
    p += 3;
  }
  out[length] = '\0';
  return out;
}
