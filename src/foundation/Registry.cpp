/*
 * Stores typed settings as text in one INI file, addressed by a section joined from root and sub
 * plus an entry name. Reads go through ReadValue and writes through RegistrySetString, so
 * integers, booleans and the six parts of a date are conversions laid over the same strings. The
 * integer and boolean getters with a default also repair the file, and their false result is how
 * RegistryGetDateTime notices an incomplete date.
 */
#include "foundation/Registry.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/IniFile.h"
#include "foundation/PackagePaths.h"
#include "foundation/SystemDateTime.h"

namespace {

bool MakeSection(const char* root, const char* sub, std::string* section) {
  if (root == nullptr || sub == nullptr) return false;
  *section = std::string(root) + "\\" + sub;
  return true;
}

// Reads the stored text; true when found.
bool ReadValue(const char* root, const char* sub, const char* name, char (&value)[kRegistryValueSize]) {
  std::string section;
  if (name == nullptr || !MakeSection(root, sub, &section)) return false;
  return ReadProfileString(section.c_str(), name, nullptr, value, sizeof value, RegistryFilePath());
}

// The leading base-10 number of a text, 0 when there is none; clamped to int.
int LeadingNumber(const char* text) {
  // Trailing text is ignored, so "12abc" gives 12. strtol saturates at the limits of long, and
  // where long is wider than int the tests below bring the result into range: "3000000000" gives
  // 2147483647.
  const long value = std::strtol(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace

const char* RegistryFilePath() { return GetRegistryFilePath(); }

bool RegistryGetString(const char* root, const char* sub, const char* name, char* out, size_t outSize) {
  if (out == nullptr || outSize == 0) return false;
  // Reading into a local buffer first keeps out untouched when the entry is missing;
  // RegistryGetStringDefault depends on that.
  char value[kRegistryValueSize];
  if (!ReadValue(root, sub, name, value)) return false;
  std::snprintf(out, outSize, "%s", value);
  return true;
}

bool RegistryGetStringDefault(const char* root, const char* sub, const char* name, const char* defaultValue, char* out,
                              size_t outSize) {
  if (out == nullptr || outSize == 0) return false;
  // The default goes in before the lookup and survives a miss. The result still tells whether a
  // stored value was found, not whether out was filled.
  if (defaultValue != nullptr) std::snprintf(out, outSize, "%s", defaultValue);
  return RegistryGetString(root, sub, name, out, outSize);
}

bool RegistrySetString(const char* root, const char* sub, const char* name, const char* value) {
  std::string section;
  if (name == nullptr || value == nullptr || !MakeSection(root, sub, &section)) return false;
  return WriteProfileString(section.c_str(), name, value, RegistryFilePath());
}

bool RegistryGetInt(const char* root, const char* sub, const char* name, int* out) {
  char value[kRegistryValueSize];
  if (out == nullptr || !ReadValue(root, sub, name, value)) return false;
  *out = LeadingNumber(value);
  return true;
}

bool RegistryGetIntDefault(const char* root, const char* sub, const char* name, int defaultValue, int min, int max,
                           int* out) {
  if (out == nullptr) return false;
  std::string section;
  // Checked before the read, because a null name would otherwise look like a missing entry below
  // and set out to the default.
  if (name == nullptr || !MakeSection(root, sub, &section)) return false;
  if (RegistryGetInt(root, sub, name, out)) {
    // With bounds 1 to 12, a stored 15 becomes 12 in out and is written back as 12. This call
    // returns false; once the write has succeeded, the next one finds 12 and returns true.
    if (*out >= min && *out <= max) return true;
    *out = *out < min ? min : max;
    RegistrySetInt(root, sub, name, *out);
    return false;
  }
  *out = defaultValue;
  RegistrySetInt(root, sub, name, defaultValue);
  return false;
}

bool RegistrySetInt(const char* root, const char* sub, const char* name, int value) {
  // Sixteen bytes hold the longest int, "-2147483648", with its terminator.
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  return RegistrySetString(root, sub, name, text);
}

bool RegistryGetBool(const char* root, const char* sub, const char* name, bool* out) {
  char value[kRegistryValueSize];
  if (out == nullptr || !ReadValue(root, sub, name, value)) return false;
  *out = std::strcmp(value, "yes") == 0;
  return true;
}

bool RegistryGetBoolDefault(const char* root, const char* sub, const char* name, bool defaultValue, bool* out) {
  if (out == nullptr) return false;
  std::string section;
  if (name == nullptr || !MakeSection(root, sub, &section)) return false;
  if (RegistryGetBool(root, sub, name, out)) return true;
  *out = defaultValue;
  RegistrySetBool(root, sub, name, defaultValue);
  return false;
}

bool RegistrySetBool(const char* root, const char* sub, const char* name, bool value) {
  return RegistrySetString(root, sub, name, value ? "yes" : "no");
}

namespace {

struct DateField {
  const char* suffix;
  int defaultValue;
  int min;
  int max;
};

// The order matches the values array in RegistrySetDateTime and the fields of SystemDateTime, so
// one index names the same part in all three.
const DateField kDateFields[] = {
    {"year", 2002, 2002, 2050}, {"month", 1, 1, 12},  {"day", 1, 1, 31},
    {"hour", 0, 0, 23},         {"minute", 0, 0, 59}, {"second", 0, 0, 59},
};

std::string FieldName(const char* name, const char* suffix) { return std::string(name) + "." + suffix; }

}  // namespace

bool RegistrySetDateTime(const char* root, const char* sub, const char* name, int year, int month, int day, int hour,
                         int minute, int second) {
  if (name == nullptr) return false;
  const int values[] = {year, month, day, hour, minute, second};
  bool ok = true;
  for (size_t i = 0; i < 6; ++i) {
    // The write stands to the left of && so that one failed part does not keep the remaining parts
    // from being written.
    ok = RegistrySetInt(root, sub, FieldName(name, kDateFields[i].suffix).c_str(), values[i]) && ok;
  }
  return ok;
}

bool RegistryGetDateTime(const char* root, const char* sub, const char* name, SystemDateTime* out) {
  if (name == nullptr || out == nullptr) return false;
  int values[6];
  bool stored = true;
  // Stops at the first part that was missing or had to be clamped; the parts read so far are then
  // dropped, so stored and substituted values are not mixed in one date.
  for (size_t i = 0; i < 6 && stored; ++i) {
    const DateField& field = kDateFields[i];
    stored = RegistryGetIntDefault(root, sub, FieldName(name, field.suffix).c_str(), field.defaultValue, field.min,
                                   field.max, &values[i]);
  }
  if (stored) {
    *out = SystemDateTime{values[0], values[1], values[2], values[3], values[4], values[5], 0};
    return true;
  }
  // The current time overwrites any default or bound that RegistryGetIntDefault has just written
  // back. Milliseconds are not stored: out carries the clock's here, while a later read of the
  // stored entries gives 0.
  GetSystemDateTime(out);
  RegistrySetDateTime(root, sub, name, out->year, out->month, out->day, out->hour, out->minute, out->second);
  return true;
}

bool RegistryKeyExists(const char* section) { return ProfileSectionExists(section, RegistryFilePath()); }

bool RegistryDeleteKey(const char* section) { return DeleteProfileSection(section, RegistryFilePath()); }

bool IsAlnumChar(char c) { return IsAlphaChar(c) || (c >= '0' && c <= '9'); }

bool IsAlphaChar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
