/*
 * Replaces each unsafe character with exactly one other, so a field keeps its text's length.
 */
#include "foundation/CsvField.h"

void AppendCsvField(std::string& row, const std::string& text, char delimiter) {
  const char replacement = delimiter == ',' ? ';' : ',';
  for (char c : text) {
    if (c == delimiter) {
      row += replacement;
    } else if (c == '\r' || c == '\n') {
      // A CR LF pair therefore gives two blanks.
      row += ' ';
    } else {
      row += c;
    }
  }
}

std::string CsvField(const std::string& text, char delimiter) {
  std::string field;
  field.reserve(text.size());
  AppendCsvField(field, text, delimiter);
  return field;
}
