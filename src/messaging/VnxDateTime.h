// Date-time texts of the VNX commands: "YYYY/MM/DD hh:mm:ss.mmm" written from the clock of Env, and read back by
// position whatever the separators, refusing short texts, non-digits and fields out of range.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/SystemDateTime.h"

// The current UTC / device's local time (TimeZone::Local) as "%.4d/%.2d/%.2d %.2d:%.2d:%.2d.%.3d".
std::string CurrentUtcDateTimeText();
std::string CurrentLocalDateTimeText();
// Reads year 1-4, month 6-7, day 9-10, hour 12-13, minute 15-16, second 18-19 and, for exactly 23 characters,
// milliseconds 21-23 (else 0). False for a null text, fewer than 19 characters, a non-digit at a digit position
// or fields IsValidClockDateTime refuses (a day the month does not have in that year, hour 24, ...).
bool ParseVnxDateTime(const char* text, SystemDateTime* out);
// Milliseconds since the epoch of the fields read as UTC, or as local time of the device's zone (TimeZone::Local;
// a skipped local time is read with the offset before the change, a repeated one as its first occurrence); -1 for
// local fields beyond the zone's range.
int64_t VnxDateTimeToEpochMs(const SystemDateTime& when, bool local);
