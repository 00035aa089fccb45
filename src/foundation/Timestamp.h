// The compact 17-digit stamp YYYYMMDDhhmmssmmm (UTC as callers use it) that names frames, incidents and records,
// and the parser of the "YYYY-MM-DD?hh:mm:ss.mmm" text form.
#pragma once

#include <cstdint>

#include "foundation/SystemDateTime.h"

// 17 digits and a NUL.
constexpr int kTimestampSize = 18;

// Writes the 17 digits and a NUL into out (kTimestampSize bytes). A value wider than its field keeps
// its low digits (year 12345 is written 2345); nothing is validated.
void PackTimestamp(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute, uint32_t second,
                   uint32_t millisecond, char* out);
// The same for a record's fields.
void PackTimestamp(const SystemDateTime& dt, char* out);

// Reads a stamp of at least 14 digits; the millisecond comes from characters 14-16 when the text is
// longer than 16 characters, else 0. False, out untouched, for a null or short text or a non-digit
// where a digit is read. Characters after the 17th are ignored.
bool UnpackTimestamp(const char* text, SystemDateTime* out);

// Reads "YYYY?MM?DD?hh?mm?ss?mmm" (23 characters at least; the characters at the '?' places are ignored).
// False, out untouched, for a null or shorter text. Digits are not checked.
bool ParseDateTime(const char* text, SystemDateTime* out);
