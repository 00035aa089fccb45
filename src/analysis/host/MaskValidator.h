// Judges a mask sent by a client before the analysis is rebuilt from it: frame size, lane and segment counts,
// what the detection module reads of it (names, numbers, incident settings), and a calibration and lane outlines
// from which the detector can lay its sampling grids. Stateless.
#pragma once

#include <string>

class IXML_Node;

class MaskValidator {
 public:
  // Row and column spacing of the detector's metric grids (fixed values of its tuning).
  static constexpr int kGridRowSpacing = 2;
  static constexpr int kGridColumnSpacing = 1;

  // True when the mask fits an analysis of width x height (mask frame 2 width x 2 height). Otherwise false
  // with the fault named in error (not null).
  static bool Check(IXML_Node* mask, int width, int height, std::string* error);
};
