// Conversion of a computed double to int by truncation toward zero, as the geometry and measure code needs it.
// Values no int can hold (NaN, infinities, huge) are clamped so that degenerate input never becomes undefined.
#pragma once

inline int TruncToInt(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(v);
}

// TruncToInt clamped to [-limit, limit].
inline int TruncToRange(double v, int limit) {
  if (v > limit) return limit;
  if (v < -limit) return -limit;
  return TruncToInt(v);
}
