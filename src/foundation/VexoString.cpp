/*
 * Implements a string that owns one new[] buffer, where a null buffer means an absent text and
 * differs from an empty one. Assign and both forms of Append build a new buffer before the old one
 * is deleted, while Format, AppendFormat, TrimEol and Split write into the present one. A pointer
 * obtained earlier therefore dangles once the buffer is replaced. The equality, prefix, suffix and
 * position tests settle absent operands through AbsentResult before they touch any characters.
 */
#include "foundation/VexoString.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (LowerAscii(*a) != LowerAscii(*b)) return false;
  }
  // At least one side is at its terminator here, so the two are equal only when both texts ended
  // together.
  return *a == *b;
}

// Three outcomes shared by the comparisons: both absent, one absent, or both present (-1).
int AbsentResult(const char* a, const char* b) {
  if (a == nullptr && b == nullptr) return 1;
  if (a == nullptr || b == nullptr) return 0;
  return -1;
}

}  // namespace

VexoString::VexoString() = default;

VexoString::VexoString(const char* text, int n) { Assign(text, n); }

// An absent source passes null to Assign, so the copy is absent too rather than empty.
VexoString::VexoString(const VexoString& other) { Assign(other.text_, 0); }

VexoString& VexoString::operator=(const VexoString& other) {
  // Without this test, assigning a string to itself would shrink its capacity to the text length
  // and lose the spare room.
  if (this != &other) Assign(other.text_, 0);
  return *this;
}

VexoString::~VexoString() { Release(); }

void VexoString::Release() {
  delete[] text_;
  text_ = nullptr;
  capacity_ = 0;
}

const char* VexoString::Assign(const char* text, int n) {
  if (text == nullptr) {
    Release();
    return nullptr;
  }
  int length = static_cast<int>(std::strlen(text));
  // An n above the text length reserves room: "ab" with n = 5 copies 2 characters and sets the
  // capacity to 5.
  if (n < 1) n = length;
  // Built before the old text goes, so that text may point into it.
  char* buffer = new char[static_cast<size_t>(n) + 1]();
  // The buffer is zeroed and has n + 1 bytes, so copying at most n of them leaves a terminator in
  // place.
  std::memcpy(buffer, text, static_cast<size_t>(length < n ? length : n));
  Release();
  text_ = buffer;
  capacity_ = n;
  return text_;
}

void VexoString::Attach(char* buffer) {
  // The own buffer must not reach Release, which would delete it; only the capacity is taken anew
  // from the text.
  if (buffer != nullptr && buffer == text_) {
    capacity_ = static_cast<int>(std::strlen(buffer));
    return;
  }
  Release();
  if (buffer == nullptr) return;
  text_ = buffer;
  capacity_ = static_cast<int>(std::strlen(buffer));
}

const char* VexoString::CStr() const { return text_ != nullptr ? text_ : ""; }

int VexoString::Length() const { return text_ != nullptr ? static_cast<int>(std::strlen(text_)) : 0; }

char* VexoString::Format(const char* format, ...) {
  if (text_ == nullptr || format == nullptr) return text_;
  va_list args;
  va_start(args, format);
  // A capacity of 0 makes vsnprintf write nothing. The arguments must not point into text_, which
  // is being overwritten.
  std::vsnprintf(text_, static_cast<size_t>(capacity_), format, args);
  va_end(args);
  return text_;
}

char* VexoString::AppendFormat(const char* format, ...) {
  if (text_ == nullptr || format == nullptr) return text_;
  int length = Length();
  // Keeps the size given to vsnprintf above zero. With capacity 10 and length 6 that size is 4, so
  // 3 more characters fit.
  if (length >= capacity_) return text_;
  va_list args;
  va_start(args, format);
  std::vsnprintf(text_ + length, static_cast<size_t>(capacity_ - length), format, args);
  va_end(args);
  return text_;
}

void VexoString::Append(const char* text) {
  if (text == nullptr) return;
  size_t own = static_cast<size_t>(Length());
  size_t added = std::strlen(text);
  // "ab" with capacity 5 plus "cde" gives capacity 8 and length 5, so the 3 spare places remain.
  int capacity = capacity_ + static_cast<int>(added);
  char* buffer = new char[static_cast<size_t>(capacity) + 1]();
  if (text_ != nullptr) std::memcpy(buffer, text_, own);
  std::memcpy(buffer + own, text, added);
  // Deleted only after both copies, so text may point into the own buffer.
  delete[] text_;
  text_ = buffer;
  capacity_ = capacity;
}

void VexoString::Append(const VexoString& other) {
  int capacity = capacity_ + other.capacity_;
  char* buffer = new char[static_cast<size_t>(capacity) + 1]();
  // CStr lets an absent operand count as empty. Both texts are read before the delete below, so a
  // string can be appended to itself.
  std::snprintf(buffer, static_cast<size_t>(capacity), "%s%s", CStr(), other.CStr());
  delete[] text_;
  text_ = buffer;
  capacity_ = capacity;
}

bool VexoString::Equals(const char* text) const {
  int absent = AbsentResult(text_, text);
  // Two absent texts are equal, but an absent text never equals an empty one.
  return absent >= 0 ? absent == 1 : std::strcmp(text_, text) == 0;
}

bool VexoString::Equals(const VexoString& other) const { return Equals(other.text_); }

bool VexoString::EqualsNoCase(const char* text) const {
  int absent = AbsentResult(text_, text);
  return absent >= 0 ? absent == 1 : EqualNoCase(text_, text);
}

bool VexoString::EqualsNoCase(const VexoString& other) const { return EqualsNoCase(other.text_); }

bool VexoString::EndsWith(const char* suffix) const {
  int absent = AbsentResult(text_, suffix);
  if (absent >= 0) return absent == 1;
  size_t length = std::strlen(text_);
  size_t count = std::strlen(suffix);
  // Without this, the start position below would fall before the text.
  if (count > length) return false;
  return std::memcmp(text_ + length - count, suffix, count) == 0;
}

bool VexoString::StartsWith(const char* prefix) const {
  int absent = AbsentResult(text_, prefix);
  if (absent >= 0) return absent == 1;
  // An empty prefix matches only an empty text; strncmp with a count of 0 would accept every text.
  if (*prefix == '\0') return *text_ == '\0';
  return std::strncmp(text_, prefix, std::strlen(prefix)) == 0;
}

bool VexoString::MatchesAt(const char* text, int position, int count) const {
  int absent = AbsentResult(text_, text);
  if (absent >= 0) return absent == 1;
  int length = static_cast<int>(std::strlen(text_));
  if (position < 0) position = 0;
  if (position > length) return false;
  // For "abcdef" at position 2 the count becomes 4, so text has to begin with "cdef".
  if (count < 1) count = length - position;
  // A range that runs past the end is a mismatch and is not shortened to fit.
  if (count > length - position) return false;
  return std::strncmp(text_ + position, text, static_cast<size_t>(count)) == 0;
}

bool VexoString::Less(const VexoString& other) const {
  // An absent text sorts before every present one, and two absent texts are not less than each
  // other, which keeps the ordering strict.
  if (text_ == nullptr) return other.text_ != nullptr;
  return other.text_ != nullptr && std::strcmp(text_, other.text_) < 0;
}

bool VexoString::TrimEol() {
  // Without a CR or LF, strcspn returns the full length and the write lands on the existing
  // terminator.
  if (text_ != nullptr) text_[std::strcspn(text_, "\r\n")] = '\0';
  return true;
}

// Overwrites the start of each separator with a terminator so that the piece before it can be
// copied as a C string. "a,,b" split at "," adds "a", an empty piece and "b", and leaves "a" as
// the own text. Without a separator in the text the whole text is the single piece.
void VexoString::Split(const char* separator, std::vector<VexoString>& pieces) {
  if (text_ == nullptr || separator == nullptr || *separator == '\0') return;
  size_t step = std::strlen(separator);
  char* piece = text_;
  for (char* found = std::strstr(piece, separator); found != nullptr; found = std::strstr(piece, separator)) {
    *found = '\0';
    pieces.emplace_back(piece, 0);
    piece = found + step;
  }
  pieces.emplace_back(piece, 0);
}

void VexoString::Split(char separator, std::vector<VexoString>& pieces) {
  // A NUL separator forms an empty string here, so the call below returns without adding a piece.
  const char text[2] = {separator, '\0'};
  Split(text, pieces);
}

// Both keys must be non-null, and their characters must stay alive and unchanged while a map holds
// the pointers.
bool CStrLess::operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
