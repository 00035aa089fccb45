// Operations on rows of pixels (n unsigned bytes unless stated) and the correlation of two float windows.
// Rows may not overlap the output unless stated; callers size every row to n.
#pragma once

#include <cstddef>
#include <cstdint>

// out[i] = min / max of a[i], b[i], c[i].
void MinOfThreeRows(size_t n, const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* out);
void MaxOfThreeRows(size_t n, const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* out);
// out[i] = (a[i] + b[i] + c[i] + d[i]) >> 3: the sum of four divided by 8, not by 4.
void AddFourRowsShr3(size_t n, const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d,
                     uint8_t* out);
// Bytes under a non-zero mask grow by increment (saturating at 255), then every byte shrinks by decrement
// (saturating at 0); out[i] = 1 where the accumulator is at least 128, else 0.
void AccumulateMask(size_t n, uint8_t* accumulator, uint8_t* out, const uint8_t* mask, int increment,
                    int decrement);
// highOut[i] = 0xFF where data[i] >= high, lowOut[i] = 0xFF where data[i] <= low, else 0 (signed bytes).
void ThresholdHighLow(size_t n, const int8_t* data, uint8_t* highOut, uint8_t* lowOut, int high, int low);
// Normalised correlation of a width x height window at (xa, ya) of a and (xb, yb) of b (strides in floats).
// 0 for an empty window or when either window is flat (variance below 1e-5).
void WindowCorrelation(const float* a, const float* b, int strideA, int strideB, int xa, int ya, int xb, int yb,
                       int width, int height, float* out);
