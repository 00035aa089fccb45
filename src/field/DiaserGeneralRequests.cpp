/*
 * Checks a block's framing and class, then answers identification, read-time and set-time requests
 * with bodies that the caller still has to frame. A successful SetTime raises clockSet_, which
 * TimeBody reports from then on as 'B' instead of '*'.
 */
#include "field/DiaserGeneralRequests.h"

#include <cstdio>

#include "field/DiaserFrame.h"
#include "foundation/ChildProcess.h"
#include "foundation/SystemDateTime.h"

namespace {
// STX, "*y", 12 hex digits, ETX and the check byte: 1 + 2 + 12 + 1 + 1.
constexpr size_t kSetTimeLength = 17;

// Characters at the given positions of a text, a space past its end.
std::string Pick(const std::string& text, size_t first, size_t step, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    size_t at = first + i * step;
    // Padding keeps the fields at fixed positions, so an identification body is always 28
    // characters.
    out += at < text.size() ? text[at] : ' ';
  }
  return out;
}

// The caller must have checked the length, as the positions are not tested here; *value is written
// only when every digit is valid.
bool HexField(const std::string& frame, size_t at, size_t digits, int* value) {
  int v = 0;
  for (size_t i = 0; i < digits; ++i) {
    if (!IsHexDigit(frame[at + i])) return false;
    v = v * 16 + HexDigitValue(frame[at + i]);
  }
  *value = v;
  return true;
}
}  // namespace

std::string CheckDiaserRequest(const std::string& block, std::string* body) {
  if (!ExtractDiaserBody(block, body)) return Diaser::kFramingError;
  // The empty test protects the character access here and lets callers read body[0] after an empty
  // result.
  if (body->empty() || ((*body)[0] != '*' && (*body)[0] != 'M')) return Diaser::kClassError;
  return std::string();
}

std::string DiaserGeneralRequests::Answer(const std::string& frame, const std::string& body) {
  // A body of one character gets a NUL letter and so ends in the letter error. Case matters below:
  // 'Y' reads the clock, 'y' sets it.
  char letter = body.size() > 1 ? body[1] : '\0';
  if (letter == 'Z') return IdentificationBody();
  if (letter == 'Y') return TimeBody();
  if (letter == 'y') return SetTime(frame);
  return Diaser::kLetterError;
}

std::string DiaserGeneralRequests::IdentificationBody() const {
  std::string body = "*Z";
  body += Pick(identity_.deviceName, 6, 1, 10);
  body += Pick(identity_.stationText, 0, 1, 10);
  body += "00";
  body += Pick(identity_.softwareVersion, 1, 2, 4);
  return body;
}

std::string DiaserGeneralRequests::TimeBody() const {
  SystemDateTime now;
  GetSystemDateTime(&now);
  char text[32];
  // Values are written in hex, not as decimal digits: hour 12 is "0C" and month 12 is "C". The
  // second-last digit is tenths of a second.
  snprintf(text, sizeof(text), "*Y%c%02X%1X%02X%02X%02X%02X%1X%1X", clockSet_.load() ? 'B' : '*',
           static_cast<unsigned>(now.year - 2000) & 0xFF, static_cast<unsigned>(now.month) & 0xF,
           static_cast<unsigned>(now.day), static_cast<unsigned>(now.hour), static_cast<unsigned>(now.minute),
           static_cast<unsigned>(now.second), static_cast<unsigned>(now.millisecond / 100) & 0xF,
           static_cast<unsigned>(WeekdayOf(now) + 1));
  return text;
}

std::string DiaserGeneralRequests::SetTime(const std::string& frame) {
  if (frame.size() != kSetTimeLength) return Diaser::kParameterError;
  int yy, month, day, hour, minute, second, weekday;
  // Offsets count from the STX at 0. The body "*y181010C1E001" means 2024-01-01 12:30:00, a
  // Monday.
  if (!HexField(frame, 3, 2, &yy) || !HexField(frame, 5, 1, &month) || !HexField(frame, 6, 2, &day) ||
      !HexField(frame, 8, 2, &hour) || !HexField(frame, 10, 2, &minute) || !HexField(frame, 12, 2, &second) ||
      !HexField(frame, 14, 1, &weekday))
    return Diaser::kParameterError;
  // The date and time must be real as they stand (the one rule of every client's date): the clock is never moved
  // to a day that does not exist nor rolled on from hour 24.
  const SystemDateTime when{2000 + yy, month, day, hour, minute, second, 0};
  // The range test on weekday refuses 0 and 8 to 15, which one hex digit can also express.
  if (!IsValidClockDateTime(when) || weekday < 1 || weekday > 7 || weekday != DiaserWeekday(yy, month, day))
    return Diaser::kParameterError;
  if (!SetSystemDateTime(when.year, when.month, when.day, when.hour, when.minute, when.second, 0))
    return Diaser::kParameterError;
  SyncHardwareClock();
  // Reached only after the system clock accepted the time, so a refused request leaves the
  // reported clock state as it was.
  clockSet_.store(true);
  return Diaser::kClockSet;
}
