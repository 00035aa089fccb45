/*
 * Converts between calendar fields and digit text by fixed character positions. Packing writes
 * each field at its own offset; unpacking checks the digits and fills a local record that is
 * copied out only once every field has been read. The separated text form is also read by
 * position, with its length as the one check on its content.
 */
#include "foundation/Timestamp.h"

#include <cstring>

namespace {

// Fills the field from its last place backwards, so a short value gets leading zeros: 7 at width 3
// becomes 007. It writes no terminator.
void PutDigits(uint32_t value, int width, char* out) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// Value of count digits at text; false when one of them is not a digit.
bool ReadDigits(const char* text, int count, int32_t* value) {
  int32_t v = 0;
  for (int i = 0; i < count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  *value = v;
  return true;
}

int32_t ReadUnchecked(const char* text, int count) {
  int32_t v = 0;
  for (int i = 0; i < count; ++i) v = v * 10 + (text[i] - '0');
  return v;
}

}  // namespace

void PackTimestamp(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute, uint32_t second,
                   uint32_t millisecond, char* out) {
  PutDigits(year, 4, out);
  PutDigits(month, 2, out + 4);
  PutDigits(day, 2, out + 6);
  PutDigits(hour, 2, out + 8);
  PutDigits(minute, 2, out + 10);
  PutDigits(second, 2, out + 12);
  PutDigits(millisecond, 3, out + 14);
  out[17] = '\0';
}

void PackTimestamp(const SystemDateTime& dt, char* out) {
  PackTimestamp(static_cast<uint32_t>(dt.year), static_cast<uint32_t>(dt.month), static_cast<uint32_t>(dt.day),
                static_cast<uint32_t>(dt.hour), static_cast<uint32_t>(dt.minute), static_cast<uint32_t>(dt.second),
                static_cast<uint32_t>(dt.millisecond), out);
}

bool UnpackTimestamp(const char* text, SystemDateTime* out) {
  if (text == nullptr || out == nullptr) return false;
  // At most 17 characters are looked at, so any longer text counts as 17.
  const size_t length = strnlen(text, 17);
  if (length < 14) return false;
  SystemDateTime r{};
  if (!ReadDigits(text, 4, &r.year) || !ReadDigits(text + 4, 2, &r.month) || !ReadDigits(text + 6, 2, &r.day) ||
      !ReadDigits(text + 8, 2, &r.hour) || !ReadDigits(text + 10, 2, &r.minute) ||
      !ReadDigits(text + 12, 2, &r.second)) {
    return false;
  }
  // Lengths 15 and 16 hold only part of a millisecond; those characters are skipped without a
  // check.
  if (length > 16 && !ReadDigits(text + 14, 3, &r.millisecond)) return false;
  *out = r;
  return true;
}

bool ParseDateTime(const char* text, SystemDateTime* out) {
  if (text == nullptr || out == nullptr || strnlen(text, 23) < 23) return false;
  // Each offset steps over one separator: the year takes 0 to 3, position 4 is skipped and the
  // month starts at 5.
  out->year = ReadUnchecked(text, 4);
  out->month = ReadUnchecked(text + 5, 2);
  out->day = ReadUnchecked(text + 8, 2);
  out->hour = ReadUnchecked(text + 11, 2);
  out->minute = ReadUnchecked(text + 14, 2);
  out->second = ReadUnchecked(text + 17, 2);
  out->millisecond = ReadUnchecked(text + 20, 3);
  return true;
}
