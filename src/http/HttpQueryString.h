// Text routines of the request handlers: the query-string parser and the pattern removal and replacement that
// handlers apply to parameter values. Pure functions over caller buffers; safe from any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

class HTTPQueryParserCallback;

// Parses "k=v&k2=v2" up to the first blank (the query must be followed by a blank: a CR or LF first, or none of
// the three, parses nothing). Cuts the text with NULs. Pairs without '=' or with an empty value are skipped; an
// empty pair ends the parsing. Nothing for a null callback or query.
void ParseQueryString(HTTPQueryParserCallback* callback, char* query);

// A new[] copy, null for null.
char* StrDup(const char* text);

// The text with every occurrence of pattern removed; the result is cut to outSize - 1 characters.
void RemoveAll(const char* text, const char* pattern, char* out, int outSize);
// The non-empty pieces between occurrences of pattern, joined by replacement (none before the first or after the
// last piece; consecutive occurrences give one replacement). The result is cut to outSize - 1 characters.
void ReplaceAll(const char* text, const char* pattern, const char* replacement, char* out, int outSize);
std::string ReplaceAll(const std::string& text, const std::string& pattern, const std::string& replacement);

// A name parameter as the handlers read it: every "%22" removed, every "%20" replaced by a blank.
std::string CleanNameParameter(const char* value);
// The text escaped for an attribute value between double quotes.
std::string EscapeXmlAttribute(const std::string& text);
// A decimal number within int (an optional '-' then digits, nothing else); false otherwise.
bool ParseDecimalInt(const char* text, int* value);

// Which escapes PercentDecode turns back: kQuoting "%20", "%22", "%2B", "%3C", "%3E" (blank, double quote, plus,
// less-than, greater-than); kForm those and "%2F", "%3D" (slash, equals) and '+' for a blank. The hexadecimal
// digits are read in either case.
enum class PercentSet { kQuoting, kForm };
// Null when [begin, end) holds none of the set's escapes (nor, for kForm, a '+'). Otherwise a new buffer of
// size + 1 bytes with the whole range decoded, cut to size characters and NUL-terminated: other characters are
// copied, another escape of '%' and '2' or '3' is dropped with its (at most) three characters, and any other '%'
// is dropped alone.
std::unique_ptr<char[]> PercentDecode(const char* begin, const char* end, size_t size, PercentSet set);
