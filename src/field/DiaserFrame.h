// Diaser frames: STX, an ASCII body, ETX and a block check character (BCC = XOR of body and ETX), plus the
// calendar and hexadecimal helpers of the Diaser stations. Pure functions, callable from any thread.
#pragma once
#include <cstdint>
#include <string>

namespace Diaser {
constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;
// Error and acknowledgement bodies shared by every station.
constexpr const char* kFramingError = "*?B";
constexpr const char* kClassError = "*?C";
constexpr const char* kLetterError = "*?D";
constexpr const char* kParameterError = "*?E";
constexpr const char* kNoSuchItem = "*?F";
constexpr const char* kClockSet = "*!";
}  // namespace Diaser

// XOR of the bytes, XOR 0x03 (the ETX); 0x03 for an empty or negative count.
uint8_t DiaserChecksum(const uint8_t* bytes, int count);
// Plain XOR of the bytes; 0 for an empty range.
uint8_t XorBytes(const uint8_t* bytes, int count);
// 0-15 for '0'-'9', 'A'-'F', 'a'-'f'; 0 for any other character.
int HexDigitValue(char character);
// True for '0'-'9', 'A'-'F', 'a'-'f'.
bool IsHexDigit(char character);
// Leap days of the years before this one, counted from year 0.
int LeapDaysBefore(int year);
// ISO weekday (1 Monday ... 7 Sunday) of a Gregorian date; month 0 counts as January, day 0 as the day before
// the 1st. Years of two digits give the weekday of 20YY, since 2000 years are a whole number of weeks.
int DiaserWeekday(int year, int month, int day);

// STX, body, ETX, BCC.
std::string BuildDiaserFrame(const std::string& body);
// Checks STX, the first ETX and the BCC after it; on success *body gets the bytes between STX and ETX.
bool ExtractDiaserBody(const std::string& frame, std::string* body);
