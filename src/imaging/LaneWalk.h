// The geometry shared by the grids that lay rows along a lane: cut segments, interval borders, the pixel walk
// from one segment's midpoint toward the next, and the points of a row between its two border ends.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/ImagePoint.h"

namespace LaneWalk {


ImagePoint Midpoint(ImagePoint a, ImagePoint b);

// A segment cut by the fraction f at both ends (a negative f widens it); cutting keeps the midpoint.
struct Segment {
  ImagePoint left;
  ImagePoint right;
  ImagePoint Mid() const { return Midpoint(left, right); }
};
Segment CutSegment(ImagePoint left, ImagePoint right, double f);

// One border of an interval, written column = a * row + b (by row) or row = a * column + b (by column).
struct Border {
  ImagePoint start;
  int dRow;
  int dCol;
  bool byRow;
  double a;
  double b;
};
Border MakeBorder(ImagePoint from, ImagePoint to);

// The border's point level with centre p of the interval whose midpoints are cp and ci; throws ImagingError
// (kDivByZero) when the two midpoints are level on the axis the border is written along.
ImagePoint BorderPoint(const Border& border, ImagePoint p, ImagePoint cp, ImagePoint ci);

// One step of the pixel walk from a toward e: along the major axis i pixels, across it proportionally.
struct Walk {
  Walk(ImagePoint a, ImagePoint e);
  // Steps 0 to Steps() - 1; the end point itself is never visited.
  int Steps() const { return n; }
  ImagePoint At(int i) const;
  // Pixel length of step i.
  double PixelLength(int i) const;

  ImagePoint start;
  bool rowMajor;
  int n;
  int sign;
  int minor;
};

// Points k = left + k * (right - left) / (columns - 1) of a row, in integer arithmetic.
std::vector<ImagePoint> RowPoints(ImagePoint left, ImagePoint right, int columns);

}  // namespace LaneWalk
