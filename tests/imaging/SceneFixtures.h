// Shared scene for the geometry tests: a flat road whose borders converge on the vanishing point, so every
// border keeps a constant lateral offset and road distances depend on the row only.
#pragma once

#include <initializer_list>

#include "imaging/ICGeo.h"
#include "imaging/ICMasque.h"

namespace scene {

// Horizon row 100, K 1000, S 0.01, H 1, centre column 320, a 640 x 480 image: distance of row r is
// 1000 / (r - 100); lateral offset of column c at row r is (c - 320) / (r - 100) / 0.01.
inline GeoCalibration Calibration() { return GeoCalibration{100.0, 1000.0, 0.01, 1.0, 320, 479, 639}; }

// Left and right border columns at row r of the straight lane 40 road units wide (offsets -20 and +20).
inline int LeftCol(int r) { return 320 - (r - 100) / 5; }
inline int RightCol(int r) { return 320 + (r - 100) / 5; }

// A lane description with one segment per listed row, near (large row) first.
inline MasqueSegments StraightLane(std::initializer_list<int> rows) {
  MasqueSegments d{};
  for (int r : rows) {
    d.leftRow[d.count] = r;
    d.rightRow[d.count] = r;
    d.leftCol[d.count] = LeftCol(r);
    d.rightCol[d.count] = RightCol(r);
    ++d.count;
  }
  return d;
}

// A lane description from explicit ends: {left row, left col, right row, right col} per segment.
struct Ends {
  int leftRow, leftCol, rightRow, rightCol;
};
inline MasqueSegments Lane(std::initializer_list<Ends> segments) {
  MasqueSegments d{};
  for (const Ends& e : segments) {
    d.leftRow[d.count] = e.leftRow;
    d.leftCol[d.count] = e.leftCol;
    d.rightRow[d.count] = e.rightRow;
    d.rightCol[d.count] = e.rightCol;
    ++d.count;
  }
  return d;
}

}  // namespace scene
