// The system's string: a heap text that may be absent, with a capacity fixed by its creator.
// Format/AppendFormat print within the capacity (at most capacity - 1 characters) and never grow; Append grows.
#pragma once

#include <vector>

class VexoString {
 public:
  VexoString();
  // At most n characters of text (the whole text when n < 1) with room for n characters.
  VexoString(const char* text, int n = 0);
  // The copy's capacity is the copied text's length.
  VexoString(const VexoString& other);
  VexoString& operator=(const VexoString& other);
  virtual ~VexoString();

  // As the (text, n) constructor; the new text, null for a null text.
  const char* Assign(const char* text, int n = 0);
  // Takes a new[] buffer; the capacity becomes its text length.
  void Attach(char* buffer);

  // Never null.
  const char* CStr() const;
  // Null when there is no text; writable up to Capacity() characters.
  char* GetBuffer() { return text_; }
  int Length() const;
  int Capacity() const { return capacity_; }

  // Prints into the existing buffer (cut to capacity - 1 characters); null and no effect without text.
  char* Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Prints after the current text, the whole staying within capacity - 1; null and no effect without text.
  char* AppendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Grows by the length of text, keeping the spare room of the old capacity; null changes nothing.
  void Append(const char* text);
  // Capacity becomes the sum of both; the result is cut to that capacity - 1.
  void Append(const VexoString& other);

  bool Equals(const char* text) const;
  bool Equals(const VexoString& other) const;
  bool EqualsNoCase(const char* text) const;
  bool EqualsNoCase(const VexoString& other) const;
  bool EndsWith(const char* suffix) const;
  bool StartsWith(const char* prefix) const;
  // Whether count characters at position equal the first count characters of text (count < 1: to the end).
  bool MatchesAt(const char* text, int position, int count) const;
  bool Less(const VexoString& other) const;

  // Cuts at the first CR or LF; always true.
  bool TrimEol();
  // Appends every piece between separators (empty pieces too) to pieces; the own text keeps the first piece.
  void Split(const char* separator, std::vector<VexoString>& pieces);
  void Split(char separator, std::vector<VexoString>& pieces);

 private:
  void Release();

  char* text_ = nullptr;
  int capacity_ = 0;
};

// Byte-wise ordering of C strings, the comparator of maps keyed by C strings.
struct CStrLess {
  bool operator()(const char* a, const char* b) const;
};
