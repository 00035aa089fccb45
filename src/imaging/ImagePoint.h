// A point of the camera image in the lane-mask frame: a (row, column) pair of ints.
// (-1, -1) is the conventional "no point" answer of the scene-geometry getters.
#pragma once

struct ImagePoint {
  int row;
  int col;
};

inline bool operator==(const ImagePoint& a, const ImagePoint& b) { return a.row == b.row && a.col == b.col; }
inline bool operator!=(const ImagePoint& a, const ImagePoint& b) { return !(a == b); }

// The "no point" value returned for out-of-range indexes.
constexpr ImagePoint kNoPoint = {-1, -1};

// Largest coordinate magnitude the scene geometry keeps; computed points are clamped to it so that sums and
// differences of coordinates never overflow an int.
constexpr int kMaxPointCoordinate = 1 << 20;
