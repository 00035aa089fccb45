// The camera platform's fixed-point maths: square root and the fixed-to-float scale table.
// A value with f fraction bits stands for raw / 2^f; both helpers are exact for every f from 0 to 31.
#pragma once

#include <cstdint>

extern "C" {

// Square root of x (f fraction bits), returned with f fraction bits, rounded to the nearest raw value.
// A negative x gives 0; a root too large for 32 bits gives INT32_MAX.
int32_t fx_sqrtx(int32_t x, int32_t f);

// fx_xtof_tab[f] is 2^-f as a float, for f from 0 to 31.
extern const float fx_xtof_tab[32];
}
