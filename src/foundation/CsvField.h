// Makes a text safe as one field of a delimited log row: the delimiter and line breaks inside it are replaced,
// so that no text handed to a log can split a row or forge another one.
#pragma once

#include <string>

// The delimiter becomes ',' (';' when the delimiter is itself ','); CR and LF become blanks.
void AppendCsvField(std::string& row, const std::string& text, char delimiter);
std::string CsvField(const std::string& text, char delimiter);
