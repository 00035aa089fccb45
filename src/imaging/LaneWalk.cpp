/*
 * Computes integer points along and across a lane. CutSegment and Midpoint work on one segment,
 * MakeBorder prepares a line that BorderPoint later evaluates, Walk steps from one point toward
 * another, and RowPoints spreads points between two ends. Products are formed in 64 bits or in
 * double before they are divided, which keeps the fraction and avoids overflow.
 */
#include "imaging/LaneWalk.h"

#include <cmath>
#include <cstdlib>

#include "imaging/ImagingError.h"
#include "imaging/TruncToInt.h"
namespace LaneWalk {
namespace {

int Coord(double v) { return TruncToRange(v, kMaxPointCoordinate); }

}  // namespace


ImagePoint Midpoint(ImagePoint a, ImagePoint b) { return ImagePoint{(a.row + b.row) / 2, (a.col + b.col) / 2}; }

// The same truncated shift is added at one end and subtracted at the other, so the sum of the
// ends, and with it the midpoint, stays. With columns 0 and 10 and f = 0.25 the shift is 2, giving
// 2 and 8.
Segment CutSegment(ImagePoint l, ImagePoint r, double f) {
  const double tr = std::trunc((static_cast<double>(r.row) - l.row) * f);
  const double tc = std::trunc((static_cast<double>(r.col) - l.col) * f);
  return Segment{ImagePoint{Coord(l.row + tr), Coord(l.col + tc)}, ImagePoint{Coord(r.row - tr), Coord(r.col - tc)}};
}

Border MakeBorder(ImagePoint from, ImagePoint to) {
  Border border{from, to.row - from.row, to.col - from.col, false, 0.0, 0.0};
  // Writing the line along its longer axis keeps the slope within -1 to 1. It also means dCol
  // cannot be zero in the else branch.
  border.byRow = std::abs(border.dCol) <= std::abs(border.dRow);
  if (border.byRow) {
    // A border of zero length stays on its one column.
    border.a = border.dRow != 0 ? static_cast<double>(border.dCol) / border.dRow : 0.0;
    border.b = from.col - border.a * from.row;
  } else {
    border.a = static_cast<double>(border.dRow) / border.dCol;
    border.b = from.row - border.a * from.col;
  }
  return border;
}

ImagePoint BorderPoint(const Border& border, ImagePoint p, ImagePoint cp, ImagePoint ci) {
  if (border.byRow) {
    if (ci.row == cp.row) throw ImagingError(ImagingError::Kind::kDivByZero, "divByZero");
    // The border is advanced by the same share that p has covered between cp and ci. With dRow 40,
    // cp.row 10, ci.row 30 and p.row 15 this is 40 * 5 / 20 = 10 rows past the start.
    const int row =
        Coord(static_cast<double>(border.start.row) +
              static_cast<double>(static_cast<int64_t>(border.dRow) * (p.row - cp.row) / (ci.row - cp.row)));
    return ImagePoint{row, Coord(border.a * row + border.b)};
  }
  if (ci.col == cp.col) throw ImagingError(ImagingError::Kind::kDivByZero, "divByZero");
  const int col = Coord(static_cast<double>(border.start.col) +
                        static_cast<double>(static_cast<int64_t>(border.dCol) * (p.col - cp.col) / (ci.col - cp.col)));
  return ImagePoint{Coord(border.a * col + border.b), col};
}

Walk::Walk(ImagePoint a, ImagePoint e) : start(a) {
  const int dRow = e.row - a.row;
  const int dCol = e.col - a.col;
  // Ties and a zero-length walk take the column as the major axis.
  rowMajor = std::abs(dCol) < std::abs(dRow);
  const int major = rowMajor ? dRow : dCol;
  minor = rowMajor ? dCol : dRow;
  n = std::abs(major);
  sign = major < 0 ? -1 : 1;
}

ImagePoint Walk::At(int i) const {
  const int along = sign * i;
  // The guard avoids a division by zero for a zero-length walk. Otherwise the quotient truncates
  // toward zero: i = 5, minor = -3, n = 10 gives -1.
  const int across = n > 0 ? static_cast<int>(static_cast<int64_t>(i) * minor / n) : 0;
  return rowMajor ? ImagePoint{start.row + along, start.col + across}
                  : ImagePoint{start.row + across, start.col + along};
}

double Walk::PixelLength(int i) const {
  // The quotient is still an integer division, so the length is the straight distance from start
  // to the very point At(i) returns.
  const double across = n > 0 ? static_cast<double>(static_cast<int64_t>(i) * minor / n) : 0.0;
  return std::sqrt(static_cast<double>(i) * i + across * across);
}

std::vector<ImagePoint> RowPoints(ImagePoint left, ImagePoint right, int columns) {
  std::vector<ImagePoint> row(static_cast<size_t>(columns));
  // A single column would divide by zero; with 1 it yields just the left end. Five columns from 0
  // to 10 give 0, 2, 5, 7, 10.
  const int64_t divisor = columns > 1 ? columns - 1 : 1;
  for (int k = 0; k < columns; ++k)
    row[static_cast<size_t>(k)] =
        ImagePoint{left.row + static_cast<int>(k * (static_cast<int64_t>(right.row) - left.row) / divisor),
                   left.col + static_cast<int>(k * (static_cast<int64_t>(right.col) - left.col) / divisor)};
  return row;
}

}  // namespace LaneWalk
