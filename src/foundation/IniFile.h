// INI text files of named sections and key=value entries: primitives, and typed getters that write defaults back.
// Every read and rewrite runs under one process-wide lock; a rewrite replaces the file atomically through
// ReplaceFileContents with the temporary file + ".tmp" beside it (left only by a writer killed mid-rewrite).
#pragma once

#include <cstddef>

// File grammar (shared by every INI file of the system, the settings store included):
//   lines ended by LF; text after the last LF is ignored and dropped by the next rewrite;
//   "[name]" starts a section (name = text between the first and the last character of the line);
//   lines before the first header belong to the section "";
//   "key=value": key before the first '=', value up to the end of the line, no trimming, exact compares;
//   a CR before the LF is dropped by entry reads and rewrites, kept by the section lister / test / deleter.
// Sections, keys and values holding CR or LF (keys also '=' or a leading '[') are refused by every writer.

// --- Primitives ---------------------------------------------------------------------------------------

// Writes key=value into section (replacing every line of that key there; appending the key or the
// section when missing). False on a null argument, a refused text or a failed write.
bool WriteProfileString(const char* section, const char* key, const char* value, const char* file);
// First entry of key in section: at most outSize - 1 characters copied into out, true. When missing:
// the default (may be null) is copied, bounded the same way, and false; a missing file leaves out untouched.
bool ReadProfileString(const char* section, const char* key, const char* defaultValue, char* out, size_t outSize,
                       const char* file);
// Every section name in file order, each NUL-terminated, then one more NUL; never beyond size bytes.
// Returns the bytes used (final NUL included); 0 when the file is missing or not given.
int ReadProfileSectionNames(char* out, size_t size, const char* file);
// True when a header names the section.
bool ProfileSectionExists(const char* section, const char* file);
// Rewrites the file without the section's header and lines; false when the file cannot be read or written.
bool DeleteProfileSection(const char* section, const char* file);
// True when the section-name list of the file holds the name.
bool ProfileSectionListed(const char* file, const char* section);
// 0 when any argument is null, else WriteProfileString.
int WriteProfileStringChecked(const char* section, const char* key, const char* value, const char* file);
// 0 when file, section or key is null, else ReadProfileString.
int ReadProfileStringChecked(const char* section, const char* key, const char* defaultValue, char* out, size_t outSize,
                             const char* file);

// --- Typed accessors on an explicit file (true only when the stored entry was used unchanged) -----------

// Reads at most min(254, outSize - 1) characters. When missing: out = default (or empty when there is
// none and the file exists), a given default written back when file, section and key are given; false.
bool IniGetString(const char* file, const char* section, const char* key, const char* defaultValue, char* out,
                  size_t outSize);
bool IniSetString(const char* file, const char* section, const char* key, const char* value);
// Missing or "null" entry: default written back. Out of [min, max]: clamped, the bound written back.
bool IniGetInt(const char* file, const char* section, const char* key, int defaultValue, int min, int max, int* out);
bool IniSetInt(const char* file, const char* section, const char* key, int value);
// Accepts yes/Yes/YES and no/No/NO; anything else: the default written back as "yes"/"no".
bool IniGetBool(const char* file, const char* section, const char* key, bool defaultValue, bool* out);
bool IniSetBool(const char* file, const char* section, const char* key, bool value);

// "YES", "Yes", "yes" -> true; "NO", "No", "no" -> false; result false (out untouched) otherwise.
bool ParseYesNo(const char* text, bool* out);
// Writes "yes" or "no" (out needs 4 bytes); false when out is null.
bool FormatYesNo(bool flag, char* out);
