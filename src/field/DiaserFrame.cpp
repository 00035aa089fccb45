/*
 * Wraps bodies into checked frames and unwraps them again, and supplies the hex and calendar
 * arithmetic for the time requests. BuildDiaserFrame and ExtractDiaserBody share DiaserChecksum,
 * so what one builds the other accepts as long as the body holds no ETX.
 */
#include "field/DiaserFrame.h"

#include "foundation/SystemDateTime.h"

namespace {
// Indexed by the month itself in a common year; entry 0 repeats January so that month 0 needs no
// special case.
constexpr int kDaysBeforeMonth[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
}

uint8_t XorBytes(const uint8_t* bytes, int count) {
  uint8_t x = 0;
  for (int i = 0; i < count; ++i) x ^= bytes[i];
  return x;
}

uint8_t DiaserChecksum(const uint8_t* bytes, int count) {
  // For the body "MA" this is 0x4D ^ 0x41 ^ 0x03 = 0x0F.
  return static_cast<uint8_t>((count > 0 ? XorBytes(bytes, count) : 0) ^ 0x03);
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

int LeapDaysBefore(int year) {
  // The final 1 is year 0 itself, a leap year: year 24 gives 5 + 1 = 6.
  if (year > 0) return (year - 1) / 4 - (year - 1) / 100 + (year - 1) / 400 + 1;
  return year / 4 - year / 100 + year / 400;
}

int DiaserWeekday(int year, int month, int day) {
  if (month < 0) month = 0;
  if (month > 12) month = 12;
  // Day number counted from 0000-01-00; 0000-01-01 (day 1) was a Saturday (6).
  int64_t days = static_cast<int64_t>(year % 7) * 365 + LeapDaysBefore(year) % 7 + kDaysBeforeMonth[month] + day;
  if (month >= 3 && IsLeapYear(year)) ++days;
  // 1 January of year 24 gives 3 * 365 + 6 + 0 + 1 = 1102, and 1106 % 7 = 0, so the result is 1,
  // Monday.
  int64_t weekday = (days + 4) % 7;
  if (weekday < 0) weekday += 7;
  return static_cast<int>(weekday) + 1;
}

std::string BuildDiaserFrame(const std::string& body) {
  std::string frame;
  frame.reserve(body.size() + 3);
  frame += Diaser::kStx;
  frame += body;
  frame += Diaser::kEtx;
  frame += static_cast<char>(
      DiaserChecksum(reinterpret_cast<const uint8_t*>(body.data()), static_cast<int>(body.size())));
  return frame;
}

bool ExtractDiaserBody(const std::string& frame, std::string* body) {
  if (frame.empty() || frame[0] != Diaser::kStx) return false;
  // The search must take the first ETX, because the check byte after it can itself be 0x03. Bytes
  // after the check byte are ignored, and *body stays unchanged on failure.
  size_t etx = frame.find(Diaser::kEtx, 1);
  if (etx == std::string::npos || etx + 1 >= frame.size()) return false;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(frame.data()) + 1;
  if (DiaserChecksum(bytes, static_cast<int>(etx - 1)) != static_cast<uint8_t>(frame[etx + 1])) return false;
  *body = frame.substr(1, etx - 1);
  return true;
}
