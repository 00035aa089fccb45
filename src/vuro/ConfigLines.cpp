/*
 * Splits configuration text into trimmed name and value pairs and hands each to a callback as it
 * is found. Bad lines go to a second callback and parsing continues, so the caller decides whether
 * they matter.
 */
#include "vuro/ConfigLines.h"

#include <fstream>
#include <sstream>

namespace vuro {

std::string Trim(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

void ParseConfigLines(const std::string& text, const std::function<void(const ConfigLine&)>& onLine,
                      const std::function<void(int, const std::string&)>& onBad, ConfigComments comments) {
  std::istringstream lines(text);
  std::string raw;
  int number = 0;
  while (std::getline(lines, raw)) {
    ++number;
    std::string line = Trim(raw);
    if (comments == ConfigComments::kAfterBlank) {
      // Starting at 1 keeps line[hash - 1] valid; a leading '#' is handled below. With "a = b#c #
      // d" the first '#' follows a letter and is passed over, leaving "a = b#c".
      size_t hash = line.find('#', 1);
      while (hash != std::string::npos && line[hash - 1] != ' ' && line[hash - 1] != '\t') {
        hash = line.find('#', hash + 1);
      }
      if (hash != std::string::npos) line = Trim(line.substr(0, hash));
    }
    if (line.empty() || line[0] == '#') continue;
    size_t equals = line.find('=');
    ConfigLine parsed;
    parsed.number = number;
    if (equals != std::string::npos) parsed.name = Trim(line.substr(0, equals));
    if (equals == std::string::npos || parsed.name.empty()) {
      onBad(number, line);
      continue;
    }
    // Only the first '=' splits, so the value may hold others, and it may be empty.
    parsed.value = Trim(line.substr(equals + 1));
    onLine(parsed);
  }
}

bool ReadWholeFile(const std::string& path, std::string* text) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::ostringstream buffer;
  buffer << file.rdbuf();
  *text = buffer.str();
  return true;
}

}  // namespace vuro
