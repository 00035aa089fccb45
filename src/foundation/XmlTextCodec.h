// Escaping and decoding of element texts and attribute values in the XML text form.
// The writer escapes what the reader would misread; the reader decodes entities and numeric references.
#pragma once

#include <cstddef>
#include <limits>
#include <new>

class XmlTextCodec {
 public:
  // Both kinds escape & < > " and the tab and line-break characters (an element text is read as runs that
  // stop at them); a text also escapes a leading blank, which the reader would skip.
  enum class Kind { Text, AttributeValue };

  // A new[] copy of text[0, length) with a terminator; throws std::bad_alloc.
  static char* Copy(const char* text, size_t length);

  // Makes buffer hold at least needed characters and a terminator; a buffer that grows loses its content.
  // Throws std::bad_alloc, also when needed does not fit in the capacity's type.
  template <typename Capacity>
  static void Reserve(char*& buffer, Capacity& capacity, size_t needed) {
    if (buffer != nullptr && needed <= static_cast<size_t>(capacity)) return;
    if (needed >= static_cast<size_t>(std::numeric_limits<Capacity>::max())) throw std::bad_alloc();
    char* grown = new char[needed + 1];
    delete[] buffer;
    buffer = grown;
    capacity = static_cast<Capacity>(needed);
  }

  // Length of text once escaped.
  static size_t EscapedLength(const char* text, Kind kind);
  // Writes text escaped at out (exactly EscapedLength characters, no terminator); returns the end.
  static char* WriteEscaped(char* out, const char* text, Kind kind);
  // Decodes in[0, length) into out, which holds at least length characters; returns the decoded length.
  // &amp; &lt; &gt; &quot; &apos; and &#N; / &#xH; (code points 1 to 0x10FFFF, no surrogates, as UTF-8) are
  // decoded; any other '&' stays as it stands, so texts from older writers read unchanged.
  static size_t Decode(const char* in, size_t length, char* out) { return Decode(in, length, out, length); }
  // The same, writing at most limit characters (out holds at least that many): the decoded length when it is at
  // most limit, else limit + 1 (out then holds the first limit characters, or fewer when a character would be cut).
  // Reads no further than needed, so a look at a huge value costs what the limit allows.
  static size_t Decode(const char* in, size_t length, char* out, size_t limit);
};
