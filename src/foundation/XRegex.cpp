/*
 * Wraps the POSIX regex calls behind an object that owns the expression and its slots. Compile
 * prepares both, Match stores the subject and has regexec fill the slots with offsets, and
 * GetMatch cuts the piece out of the stored subject, so the caller's text need not outlive Match.
 * The latest regcomp or regexec result is kept for GetErrorText.
 */
#include "foundation/XRegex.h"

#include <cstring>

XRegex::XRegex() = default;

XRegex::~XRegex() { Free(); }

void XRegex::SetExtended(bool on) {
  if (on) flags_ |= REG_EXTENDED;
  else flags_ &= ~REG_EXTENDED;
}

void XRegex::SetNewline(bool on) {
  if (on) flags_ |= REG_NEWLINE;
  else flags_ &= ~REG_NEWLINE;
}

void XRegex::Free() {
  delete[] slots_;
  slots_ = nullptr;
  slotCount_ = 0;
  if (expression_ != nullptr) {
    if (compiled_) regfree(expression_);
    compiled_ = false;
    delete expression_;
    expression_ = nullptr;
  }
}

bool XRegex::Compile(const char* pattern, int slots) {
  Free();
  // The expression stays null on this path, so GetErrorText writes nothing although an error code
  // is set.
  if (pattern == nullptr) {
    lastError_ = REG_BADPAT;
    return false;
  }
  expression_ = new regex_t;
  lastError_ = regcomp(expression_, pattern, flags_);
  // A failed expression stays for GetErrorText but is never run.
  compiled_ = lastError_ == 0;
  if (!compiled_) return false;
  if (slots > 0) {
    slotCount_ = slots;
    slots_ = new regmatch_t[slots];
    // An offset of -1 marks an unfilled slot, so GetMatch returns false until a match has filled
    // it.
    for (int i = 0; i < slots; ++i) slots_[i].rm_so = slots_[i].rm_eo = -1;
  }
  return true;
}

bool XRegex::Match(const char* text) {
  if (expression_ == nullptr || !compiled_) return false;
  if (text == nullptr) text = "";
  subject_.Assign(text, 0);
  // With no slots the count is 0, and regexec reports only whether the text matched.
  lastError_ = regexec(expression_, text, static_cast<size_t>(slotCount_), slots_, 0);
  if (lastError_ != 0) {
    // Slots left from an earlier text must not point into this one.
    for (int i = 0; i < slotCount_; ++i) slots_[i].rm_so = slots_[i].rm_eo = -1;
  }
  return lastError_ == 0;
}

bool XRegex::GetMatch(int index, VexoString& out) const {
  if (!compiled_ || slots_ == nullptr || index < 0 || index >= slotCount_) return false;
  const regmatch_t& slot = slots_[index];
  if (slot.rm_so < 0 || slot.rm_eo < 0) return false;
  // Must come before Assign, which takes a length of 0 as a request for the whole remaining text.
  if (slot.rm_so == slot.rm_eo) return true;
  const int length = subject_.Length();
  if (slot.rm_eo > length || slot.rm_so > slot.rm_eo) return false;
  // For the subject "id=42" and a slot from 3 to 5, this copies 2 characters from offset 3.
  out.Assign(subject_.CStr() + slot.rm_so, static_cast<int>(slot.rm_eo - slot.rm_so));
  return true;
}

void XRegex::GetErrorText(VexoString& out) const {
  if (lastError_ == 0 || expression_ == nullptr) return;
  // Called without a buffer, regerror only returns the size it needs, terminator included.
  const size_t size = regerror(lastError_, expression_, nullptr, 0);
  out.Assign("", static_cast<int>(size));
  if (out.GetBuffer() != nullptr) regerror(lastError_, expression_, out.GetBuffer(), size);
}
