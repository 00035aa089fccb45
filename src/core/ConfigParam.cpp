/*
 * Connects bound variables with their text and XML forms. SetValue parses a text, compares the
 * result with the live variable and writes through the pointer only on a difference; ToXml passes
 * the current value, default, range or choices and level to the builders of ConfigPar. No copy of
 * the value is kept, so a change made directly to the variable shows in the next ToXml.
 */
#include "core/ConfigParam.h"

#include <cstring>

#include "core/ConfigPar.h"

ConfigParamInt::ConfigParamInt(int* bound, int def, int min, int max, int level, bool advanced)
    : ConfigParam(level, advanced), bound_(bound), def_(def), min_(min), max_(max) {}

// False covers both a text that does not parse and a value already in place.
bool ConfigParamInt::SetValue(const char* text) {
  long value = 0;
  if (!ParseIntText(text, &value) || value == *bound_) return false;
  *bound_ = static_cast<int>(value);
  return true;
}

IXML_Node* ConfigParamInt::ToXml(const char* name) { return MakeIntPar(name, *bound_, def_, min_, max_, GetLevel()); }

ConfigParamFloat::ConfigParamFloat(float* bound, float def, float min, float max, int level, bool advanced)
    : ConfigParam(level, advanced), bound_(bound), def_(def), min_(min), max_(max) {}

bool ConfigParamFloat::SetValue(const char* text) {
  double value = 0;
  // Narrowed before comparing: "0.1" parses to a double that differs from 0.1f, so without the
  // cast the same text would count as a change every time.
  if (!ParseFloatText(text, &value) || static_cast<float>(value) == *bound_) return false;
  *bound_ = static_cast<float>(value);
  return true;
}

IXML_Node* ConfigParamFloat::ToXml(const char* name) {
  return MakeFloatPar(name, *bound_, def_, min_, max_, GetLevel());
}

ConfigParamString::ConfigParamString(char* bound, size_t size, const char* def, std::vector<std::string> choices,
                                     int level, bool advanced)
    : ConfigParam(level, advanced), bound_(bound), size_(size), def_(def ? def : ""), choices_(std::move(choices)) {}

bool ConfigParamString::SetValue(const char* text) {
  // The terminator needs a place too: a size of 8 takes at most 7 characters. The buffer must
  // already hold a terminated text, since strcmp reads it.
  if (!text || size_ == 0 || std::strlen(text) >= size_ || std::strcmp(text, bound_) == 0) return false;
  std::memcpy(bound_, text, std::strlen(text) + 1);
  return true;
}

IXML_Node* ConfigParamString::ToXml(const char* name) {
  return MakeChoiceParFromList(name, bound_, def_.c_str(), choices_, GetLevel());
}
