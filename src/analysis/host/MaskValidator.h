// Judges a mask sent by a client before the analysis is rebuilt from it: frame size, lane and segment counts,
// what the detection module reads of it (names, numbers, incident settings), lane ids that are unique and in range,
// and a calibration and lane outlines from which the detector can lay its sampling grids. Stateless.
#pragma once

#include <string>

#include "analysis/common/MaskFormat.h"

class IXML_Node;

class MaskValidator {
 public:
  // Row and column spacing of the detector's metric grids (fixed values of its tuning).
  static constexpr int kGridRowSpacing = 2;
  static constexpr int kGridColumnSpacing = 1;
  // Lane ids of a mask: drawn lanes from 0 (user-triggered incidents take 0 to 99), the system lane 100.
  static constexpr int kLowestLaneId = 0;
  static constexpr int kHighestLaneId = kSystemLaneId;

  // True when the mask fits an analysis of width x height (mask frame 2 width x 2 height). Otherwise false
  // with the fault named in error (not null).
  static bool Check(IXML_Node* mask, int width, int height, std::string* error);
};
