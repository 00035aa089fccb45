/*
 * Stateless helpers that share no data; the unit conversions returning int cut the fraction off
 * instead of rounding.
 */
#include "foundation/SmallUtils.h"

#include <cstring>

namespace {

uint32_t BitMask(int bit) {
  // Modulo 32 for negative numbers too, so the shift is always in range.
  return uint32_t{1} << (static_cast<unsigned>(bit) & 31u);
}

}  // namespace

void SetBitFlag(uint32_t* word, int bit, bool on) {
  if (word == nullptr) return;
  if (on) *word |= BitMask(bit);
  else *word &= ~BitMask(bit);
}

int TestBitFlag(uint32_t value, int bit) { return (value & BitMask(bit)) != 0 ? 1 : 0; }

const char* FindAfter(const char* text, const char* pattern) {
  if (text == nullptr || *text == '\0') return nullptr;
  if (pattern == nullptr || *pattern == '\0') return text;
  const char* found = std::strstr(text, pattern);
  return found != nullptr ? found + std::strlen(pattern) : nullptr;
}

int NearestInt(const float* x) {
  // Adding 0.5 in float could round up by itself: 0.49999997 would become 1, while in double it
  // stays below 1 and gives 0.
  const double v = *x;
  return static_cast<int>(v < 0 ? v - 0.5 : v + 0.5);
}

int MetersToFeet(int meters) { return static_cast<int>(meters * 3.280833); }

double FeetToMeters(int feet) { return feet * 0.3048; }

int KilometersToMiles(int km) { return static_cast<int>(km * 0.6214); }

// Not an exact inverse of KilometersToMiles: 10 km gives 6 miles, and 6 miles (9.6558) gives 9 km.
int MilesToKilometers(int miles) { return static_cast<int>(miles * 1.6093); }
