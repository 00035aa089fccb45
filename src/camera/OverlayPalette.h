// The sixteen overlay palette colours the client gives the service; index 0 is fully transparent, so a cleared
// buffer shows nothing. Index 6 draws chevrons and labels, 7 their outline, 13 the timer sector, 14 its digits.
#pragma once

#include <cstdint>

struct OverlayColor {
  uint8_t red;
  uint8_t green;
  uint8_t blue;
  uint8_t alpha;
};

inline constexpr OverlayColor kOverlayPalette[16] = {
    {0, 0, 0, 0},         {223, 223, 223, 204}, {223, 223, 223, 77},  {223, 223, 223, 140},
    {225, 225, 225, 255}, {220, 220, 220, 255}, {215, 215, 215, 255}, {210, 210, 210, 255},
    {205, 205, 205, 255}, {180, 180, 180, 204}, {195, 195, 195, 255}, {190, 190, 190, 255},
    {253, 205, 47, 255},  {217, 27, 58, 255},   {0, 0, 0, 255},       {0, 0, 255, 255},
};
