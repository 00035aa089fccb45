// Small stateless helpers: bit flags in 32-bit words, a text search, rounding and unit conversions.
// Bit numbers are taken modulo 32, so any number names a bit of the word.
#pragma once

#include <cstdint>

// Sets (on) or clears bit (bit mod 32) of *word.
void SetBitFlag(uint32_t* word, int bit, bool on);
// Bit (bit mod 32) of value: 0 or 1.
int TestBitFlag(uint32_t value, int bit);

// The position just after the first occurrence of pattern in text; text itself for an empty pattern;
// null when there is none, or when text is null or empty.
const char* FindAfter(const char* text, const char* pattern);

// Rounds halves away from zero (-2.5 gives -3, 2.5 gives 3).
int NearestInt(const float* x);
int MetersToFeet(int meters);
double FeetToMeters(int feet);
int KilometersToMiles(int km);
int MilesToKilometers(int miles);
