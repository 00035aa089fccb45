// Whole-file read and write for the file, INI and settings tests.
// Tests use them to set up fixtures and to compare files byte for byte.
#pragma once

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}
