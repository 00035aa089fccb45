// The machine-wide settings store: one INI file (GetRegistryFilePath) whose sections are "root\sub".
// Values are texts ("yes"/"no", "%d"); getters with a default write it back when the entry is missing.
#pragma once

#include <cstddef>

struct SystemDateTime;

// Store values are read into buffers of this size (at most 255 characters).
constexpr size_t kRegistryValueSize = 256;

// The store file's path (root prefix applied).
const char* RegistryFilePath();

// True with the value (bounded by outSize) when found; false, out untouched, when missing.
bool RegistryGetString(const char* root, const char* sub, const char* name, char* out, size_t outSize);
// out = default first, then the stored value when found; nothing is written back.
bool RegistryGetStringDefault(const char* root, const char* sub, const char* name, const char* defaultValue, char* out,
                              size_t outSize);
bool RegistrySetString(const char* root, const char* sub, const char* name, const char* value);
// Found: out = leading base-10 number of the value (0 when none), true. Missing: false, out untouched.
bool RegistryGetInt(const char* root, const char* sub, const char* name, int* out);
// Found and in [min, max]: true. Out of bounds: clamped, the bound written back, false.
// Missing: out = default, written back, false.
bool RegistryGetIntDefault(const char* root, const char* sub, const char* name, int defaultValue, int min, int max,
                           int* out);
bool RegistrySetInt(const char* root, const char* sub, const char* name, int value);
// Found: out = (value is exactly "yes"), true. Missing: false.
bool RegistryGetBool(const char* root, const char* sub, const char* name, bool* out);
// Found: as RegistryGetBool. Missing: out = default, written back as "yes"/"no", false.
bool RegistryGetBoolDefault(const char* root, const char* sub, const char* name, bool defaultValue, bool* out);
bool RegistrySetBool(const char* root, const char* sub, const char* name, bool value);
// Writes name.year, name.month, name.day, name.hour, name.minute, name.second.
bool RegistrySetDateTime(const char* root, const char* sub, const char* name, int year, int month, int day, int hour,
                         int minute, int second);
// Reads the six entries; when one is missing or out of bounds, out = now (UTC) and all six are rewritten.
bool RegistryGetDateTime(const char* root, const char* sub, const char* name, SystemDateTime* out);
// Section tests on the full section name ("root\sub").
bool RegistryKeyExists(const char* section);
bool RegistryDeleteKey(const char* section);

bool IsAlnumChar(char c);
bool IsAlphaChar(char c);
