/*
 * Describes a new text as keeps and changes against an older one, walking both from the start with
 * one position in each.
 */
#include "field/TextDelta.h"

namespace {
bool SameThree(const std::string& a, size_t at, const std::string& b, size_t bt) {
  return at + 3 <= a.size() && bt + 3 <= b.size() && a.compare(at, 3, b, bt, 3) == 0;
}

void Change(std::string* delta, size_t skip, const std::string& text, size_t from, size_t count) {
  *delta += std::to_string(skip) + "D" + std::to_string(count) + "D" + text.substr(from, count);
}
}  // namespace

// From "abcdef" to "abXcdef" gives "2S0D1DX4S": keep 2, skip none and insert "X", keep 4. *delta
// is written only on success.
bool TextDelta(const std::string& base, const std::string& text, std::string* delta) {
  std::string out;
  size_t b = 0, w = 0;
  while (b < base.size() || w < text.size()) {
    if (b >= base.size()) {
      // The base ended first: the rest of the new text is inserted whole.
      Change(&out, 0, text, w, text.size() - w);
      break;
    }
    if (w >= text.size()) {
      Change(&out, base.size() - b, text, w, 0);
      break;
    }
    if (base[b] == text[w]) {
      size_t run = 0;
      while (b + run < base.size() && w + run < text.size() && base[b + run] == text[w + run]) ++run;
      out += std::to_string(run) + "S";
      b += run;
      w += run;
      continue;
    }
    const size_t limit = (base.size() - b > text.size() - w ? base.size() - b : text.size() - w);
    bool found = false;
    // Tries growing distances on either side until three characters agree, so the nearest match
    // wins. A difference in the last two characters, as "abc" to "abd", finds none and returns
    // false.
    for (size_t len = 1; len <= limit && !found; ++len) {
      for (size_t n = 0; n <= len && !found; ++n) {
        if (SameThree(text, w + n, base, b + len)) {
          Change(&out, len, text, w, n);
          b += len;
          w += n;
          found = true;
        } else if (SameThree(base, b + n, text, w + len)) {
          Change(&out, n, text, w, len);
          b += n;
          w += len;
          found = true;
        }
      }
    }
    if (!found) return false;
  }
  delta->swap(out);
  return true;
}
