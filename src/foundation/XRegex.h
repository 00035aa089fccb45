// XRegex: one POSIX regular expression with a fixed number of sub-match slots, used by one thread at a time.
// It keeps a copy of the last matched text so that sub-matches can be handed out after the match.
#pragma once

#include <regex.h>

#include "foundation/VexoString.h"

class XRegex {
 public:
  XRegex();
  virtual ~XRegex();
  XRegex(const XRegex&) = delete;
  XRegex& operator=(const XRegex&) = delete;

  // Extended syntax / newline-sensitive matching; both act on the next Compile only.
  void SetExtended(bool on);
  void SetNewline(bool on);

  // Replaces the expression and its slots; slot 0 takes the whole match, slot k the k-th group, so a
  // pattern with one group needs 2 slots. True when the pattern compiled.
  bool Compile(const char* pattern, int slots);
  // Keeps a copy of text and matches it; true on a match. False when nothing is compiled.
  bool Match(const char* text);
  // Sub-match index of the last matched text into out (capacity = its length). False when nothing is
  // compiled, the index is out of range or the group did not take part; true with out untouched when the
  // group matched the empty string.
  bool GetMatch(int index, VexoString& out) const;
  // The system's text for the last error into out; out untouched when there is none.
  void GetErrorText(VexoString& out) const;
  // Frees the expression and the slots; the subject and the flags stay.
  void Free();

  int LastError() const { return lastError_; }

 private:
  regex_t* expression_ = nullptr;
  int slotCount_ = 0;
  regmatch_t* slots_ = nullptr;
  VexoString subject_;
  int lastError_ = 0;
  int flags_ = 0;
  bool compiled_ = false;  // regfree and regexec only after a successful regcomp
};
