// The application core's incident vocabulary: public type names, categories, numeric type codes, and the
// conversion of the analysis' 17-digit UTC stamps into ISO 8601 text.
#pragma once

#include <cstddef>

// Public name of an internal type name (exact case); any other name is returned unchanged.
const char* IncidentPublicTypeName(const char* internalName);
// 1 "Record", 2 "Aid", else "".
const char* IncidentCategoryName(int code);
// Public name of a type code 0 to 22; "" for any other code.
const char* IncidentTypeNameByIndex(int code);
// Code of an internal name (exact case), else of a public name (ignoring case); -1 for any other name.
int IncidentTypeCodeFromName(const char* name);

// YYYYMMDDhhmmssmmm -> YYYY-MM-DDThh:mm:ss.mmmZ, copied character by character as long as output has room;
// writes no terminator of its own.
void ConvertCompactStamp(const char* stamp, char* output, size_t size);
// Clears the whole buffer, then converts a non-empty stamp into it, always leaving a terminator. Returns buffer.
char* FormatUtcStamp(const char* stamp, char* buffer, size_t size);
