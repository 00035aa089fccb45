/*
 * Keeps an attribute's name and value as heap texts freed by the destructor. Numbers are held only
 * as text: the numeric constructors and setters print into a NumberText buffer and pass it to the
 * text versions, and the numeric getters parse the text again at each call. StoreValue may throw;
 * SetValue turns running out of memory into a 0 result.
 */
#include "foundation/IXML_Attribute.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/CXml.h"
#include "foundation/XmlTextCodec.h"

IXML_Attribute::NumberText::NumberText(int value) { std::snprintf(text, sizeof text, "%d", value); }

IXML_Attribute::NumberText::NumberText(float value) {
  std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
}

IXML_Attribute::IXML_Attribute() = default;

IXML_Attribute::IXML_Attribute(const char* name, const char* value) {
  if (name != nullptr) name_ = XmlTextCodec::Copy(name, std::strlen(name));
  try {
    StoreValue(value != nullptr ? value : "");
  } catch (...) {
    // A constructor that throws gets no destructor call, so the name must be freed here.
    delete[] name_;
    throw;
  }
}

// The temporary buffer lives until the delegated constructor returns, which has copied the text by
// then.
IXML_Attribute::IXML_Attribute(const char* name, int value) : IXML_Attribute(name, NumberText(value).text) {}

IXML_Attribute::IXML_Attribute(const char* name, float value) : IXML_Attribute(name, NumberText(value).text) {}

IXML_Attribute::~IXML_Attribute() {
  delete[] name_;
  delete[] value_;
}

int IXML_Attribute::GetValueInt() const { return ReadInt(value_); }

float IXML_Attribute::GetValueFloat() const { return ReadFloat(value_); }

int IXML_Attribute::SetValue(const char* text) {
  if (text == nullptr) return 0;
  try {
    StoreValue(text);
    return 1;
  } catch (const std::bad_alloc&) {
    XmlReportOutOfMemory("ICXmlAttribute::IXML_Attribute::SetValue");
    return 0;
  }
}

int IXML_Attribute::SetValue(int value) { return SetValue(NumberText(value).text); }

int IXML_Attribute::SetValue(float value) { return SetValue(NumberText(value).text); }

void IXML_Attribute::StoreValue(const char* text) {
  // A text too long for the buffer cannot lie inside it; a shorter one may (memmove).
  size_t length = std::strlen(text);
  XmlTextCodec::Reserve(value_, valueCapacity_, length);
  // The extra byte carries the terminator; setting "ab12" to its own tail from offset 2 moves
  // three bytes.
  std::memmove(value_, text, length + 1);
}

// "12px" reads as 12 and "px" as 0.
int IXML_Attribute::ReadInt(const char* text) {
  if (text == nullptr) return 0;
  long value = std::strtol(text, nullptr, 10);
  // Out-of-range numbers saturate rather than wrap.
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

float IXML_Attribute::ReadFloat(const char* text) {
  if (text == nullptr) return 0.0f;
  double value = std::strtod(text, nullptr);
  // Narrowing a finite double beyond the float range is undefined; give the infinity it rounds to.
  if (std::isfinite(value) && std::fabs(value) > static_cast<double>(FLT_MAX)) {
    // 1e39 ends here as infinity; a NaN or infinity in the text skips this branch and goes through
    // the cast.
    return value > 0 ? HUGE_VALF : -HUGE_VALF;
  }
  return static_cast<float>(value);
}

void IXML_Attribute::Adopt(char* name, char* value, size_t capacity) {
  // The old texts are freed first, so neither argument may be a text already held here.
  delete[] name_;
  delete[] value_;
  name_ = name;
  value_ = value;
  valueCapacity_ = static_cast<int32_t>(capacity);
}
