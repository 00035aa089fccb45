// Reads "name = value" text files line by line for the platform's own files: '#' starts a comment line, and with
// kAfterBlank also a comment after a value ("clock = frame   # ..."; a '#' with no blank before it stays in the
// value). A line without '=' or with an empty name is handed back as bad, with its number, and skipped.
#pragma once

#include <functional>
#include <string>

namespace vuro {

struct ConfigLine {
  int number = 0;
  std::string name;   // trimmed
  std::string value;  // trimmed
};

enum class ConfigComments { kWholeLine, kAfterBlank };

// Calls onLine for every good line and onBad(line number, raw line) for every bad one, in file order.
void ParseConfigLines(const std::string& text, const std::function<void(const ConfigLine&)>& onLine,
                      const std::function<void(int, const std::string&)>& onBad,
                      ConfigComments comments = ConfigComments::kWholeLine);

std::string Trim(const std::string& text);

// Reads a whole file; false when it cannot be opened.
bool ReadWholeFile(const std::string& path, std::string* text);

}  // namespace vuro
