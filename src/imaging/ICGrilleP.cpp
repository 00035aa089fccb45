/*
 * Lays out sampling points in pixel units, either as a regular lattice over a height and width or
 * across a lane mask. A masked grid gets its rows in one of two ways: by interpolating straight
 * between the mask's first and last segments, or by walking the midline through all segments at a
 * fixed pixel spacing. Each way first settles the row and column counts, then builds the rows
 * locally and hands them to RemplacerLignes, which also drops the index table. Constructors report
 * bad parameters with one shared ImagingError, which the creation functions at the end turn into a
 * logged event and null.
 */
#include "imaging/ICGrilleP.h"

#include <cmath>
#include <cstdlib>

#include "imaging/ImagingError.h"
#include "imaging/LaneWalk.h"
#include "imaging/SceneEventLog.h"
#include "imaging/TruncToInt.h"

namespace {

const ImagingError kGrillePError(ImagingError::Kind::kBadInput, "error in ICGrilleP::ICGrilleP()");

// The product is formed in 64 bits, so two large counts cannot overflow before the comparison with
// the limit.
void CheckSize(int rows, int columns) {
  if (static_cast<int64_t>(rows) * columns > ICGrilleP::kMaxPoints) throw kGrillePError;
}

int Larger(int a, int b) { return a > b ? a : b; }
int Smaller(int a, int b) { return a < b ? a : b; }

}  // namespace

ICGrilleP::ICGrilleP(int rowStep, int columnStep, int height, int width) : height_(height), width_(width) {
  // Both steps are divisors in RemplirReguliere, so they must be at least 1. A zero height or
  // width is accepted and gives a grid without points.
  if (rowStep < 1 || columnStep < 1 || height < 0 || width < 0) throw kGrillePError;
  step_ = rowStep;
  columnStep_ = columnStep;
  RemplirReguliere();
}

template <typename Source>
void ICGrilleP::ConstruireSurMasque(Source& mask, int rowStep, int columnStep) {
  // Takes either a mask object or a segment record. Whatever fails while copying the mask or
  // building the rows, allocation included, leaves as the same error, so callers have a single
  // type to catch.
  try {
    mask_ = std::make_unique<ICMasque>(mask);
    step_ = rowStep;
    columnStep_ = columnStep;
    ConstruireGrille();
  } catch (...) {
    throw kGrillePError;
  }
}

ICGrilleP::ICGrilleP(CMasque& mask, int rowStep, int columnStep) { ConstruireSurMasque(mask, rowStep, columnStep); }

ICGrilleP::ICGrilleP(MasqueSegments mask, int rowStep, int columnStep) {
  ConstruireSurMasque(mask, rowStep, columnStep);
}

ICGrilleP::ICGrilleP(CMasque& mask, int rowStep, int minRows, int maxRows, int columnCount) {
  // The column count is given directly here and columnStep_ is left alone; creerGrille uses the
  // count without testing its sign.
  if (columnCount <= 0) throw kGrillePError;
  try {
    mask_ = std::make_unique<ICMasque>(mask);
    step_ = rowStep;
    columnCount_ = columnCount;
    creerGrille(&minRows, &maxRows);
  } catch (...) {
    throw kGrillePError;
  }
}

void ICGrilleP::RemplirReguliere() {
  // The size is tested before the counts change. Divisions round down: a height of 10 with a step
  // of 4 gives 2 rows, at 0 and 4, and row 8 is not sampled.
  CheckSize(height_ / step_, width_ / columnStep_);
  rowCount_ = height_ / step_;
  columnCount_ = width_ / columnStep_;
  std::vector<std::vector<ImagePoint>> rows(static_cast<size_t>(rowCount_));
  for (int i = 0; i < rowCount_; ++i) {
    rows[static_cast<size_t>(i)].resize(static_cast<size_t>(columnCount_));
    for (int j = 0; j < columnCount_; ++j)
      rows[static_cast<size_t>(i)][static_cast<size_t>(j)] = {i * step_, j * columnStep_};
  }
  RemplacerLignes(std::move(rows), columnCount_);
}

void ICGrilleP::Redimensionner(int height, int width) {
  // Only a regular grid follows the image size; a masked one keeps the rows its mask gave.
  if (mask_ || height < 0 || width < 0) return;
  // An oversized request is dropped silently before any field changes, so the existing grid stays
  // usable.
  if (static_cast<int64_t>(height / step_) * (width / columnStep_) > kMaxPoints) return;
  height_ = height;
  width_ = width;
  RemplirReguliere();
}

int ICGrilleP::ConstruireGrille() {
  if (!mask_) {
    RemplirReguliere();
    return GetNbLignes() > 0 ? 1 : 0;
  }
  // Must run before RemplirGrille, which reads the two counts set here.
  CalculerDimensions();
  RemplirGrille();
  return 1;
}

void ICGrilleP::CalculerDimensions() {
  ICMasque& m = *mask_;
  const unsigned n = m.GetNbSegments();
  if (n < 1 || step_ < 1 || columnStep_ < 1) throw kGrillePError;
  const ImagePoint l0 = m.GetPointGauche(0), r0 = m.GetPointDroit(0);
  const ImagePoint ln = m.GetPointGauche(n - 1), rn = m.GetPointDroit(n - 1);
  const ImagePoint c0 = LaneWalk::Midpoint(l0, r0);
  const ImagePoint cn = LaneWalk::Midpoint(ln, rn);
  // Length is the larger of the row and column differences, not the Euclidean distance. Midpoints
  // (400, 300) and (100, 320) give 300, hence 75 rows with a step of 4.
  const unsigned length = static_cast<unsigned>(Larger(std::abs(cn.row - c0.row), std::abs(cn.col - c0.col)));
  rowCount_ = static_cast<int>(length / static_cast<unsigned>(step_));
  if (rowCount_ < 1) rowCount_ = 1;
  const int first = Larger(std::abs(r0.row - l0.row), std::abs(r0.col - l0.col));
  const int last = Larger(std::abs(rn.row - ln.row), std::abs(rn.col - ln.col));
  // The narrower of the two end segments sets the column count, so the wider end has its points
  // spread further apart than the column step.
  columnCount_ = Smaller(first, last) / columnStep_;
  if (columnCount_ < 1) columnCount_ = 1;
  CheckSize(rowCount_, columnCount_);
}

// Uses only the first and last segments, so bends in between do not shift the rows. Each row
// interpolates its two ends along the borders, then its points between those ends.
void ICGrilleP::RemplirGrille() {
  ICMasque& m = *mask_;
  const unsigned n = m.GetNbSegments();
  if (n < 1 || rowCount_ < 1 || columnCount_ < 1) return;
  const ImagePoint l0 = m.GetPointGauche(0), r0 = m.GetPointDroit(0);
  const ImagePoint ln = m.GetPointGauche(n - 1), rn = m.GetPointDroit(n - 1);
  // Value i of count equal parts, with the product in 64 bits. From 400 to 100 in 75 parts, i = 1
  // gives 396 and i = 74 gives 104: the end value itself is not reached.
  auto along = [](int from, int to, int i, int count) {
    return from + static_cast<int>(static_cast<int64_t>(i) * (to - from) / count);
  };
  std::vector<std::vector<ImagePoint>> rows(static_cast<size_t>(rowCount_));
  for (int i = 0; i < rowCount_; ++i) {
    const ImagePoint left{along(l0.row, ln.row, i, rowCount_), along(l0.col, ln.col, i, rowCount_)};
    const ImagePoint right{along(r0.row, rn.row, i, rowCount_), along(r0.col, rn.col, i, rowCount_)};
    auto& row = rows[static_cast<size_t>(i)];
    row.resize(static_cast<size_t>(columnCount_));
    for (int j = 0; j < columnCount_; ++j)
      row[static_cast<size_t>(j)] =
          ImagePoint{along(left.row, right.row, j, columnCount_), along(left.col, right.col, j, columnCount_)};
  }
  RemplacerLignes(std::move(rows), columnCount_);
}

// Measures the midline as the sum of the distances between successive midpoints, then fits row
// count and step to the limits. A length of 300 with a step of 4 gives 75 rows; a minimum of 100
// changes that to 100 rows with step 3, a maximum of 50 to 50 rows with step 6.
int ICGrilleP::calculerDimGrille(const int* minRows, const int* maxRows) {
  try {
    ICMasque& m = *mask_;
    const unsigned n = m.GetNbSegments();
    if (minRows == nullptr || maxRows == nullptr || *maxRows < 1 || n < 1 || step_ < 1) throw kGrillePError;
    float length = 0.0f;
    for (unsigned s = 1; s < n; ++s) {
      const ImagePoint a = LaneWalk::Midpoint(m.GetPointGauche(s - 1), m.GetPointDroit(s - 1));
      const ImagePoint b = LaneWalk::Midpoint(m.GetPointGauche(s), m.GetPointDroit(s));
      const float dr = static_cast<float>(b.row - a.row);
      const float dc = static_cast<float>(b.col - a.col);
      length += std::sqrt(dr * dr + dc * dc);
    }
    rowCount_ = TruncToInt(length) / step_;
    // A minimum of zero or less can't enter this branch, so the division is by a positive number.
    if (rowCount_ < *minRows) {
      rowCount_ = *minRows;
      step_ = TruncToInt(length / static_cast<float>(*minRows));
    }
    // Tested last, so the maximum wins when the two limits conflict.
    if (rowCount_ > *maxRows) {
      rowCount_ = *maxRows;
      step_ = TruncToInt(length / static_cast<float>(*maxRows));
    }
    CheckSize(rowCount_, columnCount_);
    return 1;
  } catch (...) {
    SceneEventLog::Scene(SceneEventLog::kSystemException, "error in ICGrilleP::calculerDimGrille");
    return 0;
  }
}

// Places a row wherever the midline reaches the next multiple of the step. Both s and b are
// measured from the first midpoint, so spacing carries over from one interval to the next: with
// step 4 and a first interval of length 10, rows fall at 0, 4 and 8, and the next one is sought 2
// into the second interval.
int ICGrilleP::creerGrille(const int* minRows, const int* maxRows) {
  try {
    if (!calculerDimGrille(minRows, maxRows)) {
      SceneEventLog::Scene(SceneEventLog::kSystemException, "error in ICGrilleP::creerGrille");
      return 0;
    }
    ICMasque& m = *mask_;
    const int nSegments = static_cast<int>(m.GetNbSegments());
    std::vector<std::vector<ImagePoint>> rows;
    rows.reserve(static_cast<size_t>(rowCount_ > 0 ? rowCount_ : 0));
    double s = 0.0;  // pixel length of the next row from the first midpoint
    double b = 0.0;  // pixel length of the midpoint of segment p
    int p = 0;
    for (int i = 1; i < nSegments && static_cast<int>(rows.size()) < rowCount_;) {
      const ImagePoint lp = m.GetPointGauche(static_cast<unsigned>(p)), rp = m.GetPointDroit(static_cast<unsigned>(p));
      const ImagePoint li = m.GetPointGauche(static_cast<unsigned>(i)), ri = m.GetPointDroit(static_cast<unsigned>(i));
      const ImagePoint cp = LaneWalk::Midpoint(lp, rp);
      const ImagePoint ci = LaneWalk::Midpoint(li, ri);
      const LaneWalk::Border leftBorder = LaneWalk::MakeBorder(lp, li);
      const LaneWalk::Border rightBorder = LaneWalk::MakeBorder(rp, ri);
      const LaneWalk::Walk walk(cp, ci);
      try {
        while (static_cast<int>(rows.size()) < rowCount_) {
          // Each row's walk starts again at the beginning of the interval.
          int found = -1;
          for (int k = 0; k < walk.Steps(); ++k) {
            // Takes the first pixel at or past the wanted length. Since s advances by the step and
            // not from the pixel found, rounding does not build up.
            if (walk.PixelLength(k) >= s - b) {
              found = k;
              break;
            }
          }
          // The interval is used up; s is kept for the next one.
          if (found < 0) break;
          const ImagePoint centre = walk.At(found);
          const ImagePoint l = LaneWalk::BorderPoint(leftBorder, centre, cp, ci);
          const ImagePoint r = LaneWalk::BorderPoint(rightBorder, centre, cp, ci);
          rows.push_back(LaneWalk::RowPoints(l, r, columnCount_));
          s += step_;
        }
        const double dr = static_cast<double>(ci.row) - cp.row;
        const double dc = static_cast<double>(ci.col) - cp.col;
        b += std::sqrt(dr * dr + dc * dc);
        p = i;
        ++i;
      } catch (const ImagingError& error) {
        // Here p and b stay as they were, so the next attempt spans from the same start to a later
        // segment. Rows already placed remain, and s already points past them.
        if (error.kind() != ImagingError::Kind::kDivByZero) throw;
        ++i;
      }
    }
    // The count computed earlier was a target; the walk may run out of mask before reaching it.
    rowCount_ = static_cast<int>(rows.size());
    RemplacerLignes(std::move(rows), columnCount_);
    return 1;
  } catch (...) {
    SceneEventLog::Scene(SceneEventLog::kSystemException, "error in ICGrilleP::creerGrille");
    return 0;
  }
}

namespace {

// Steps, a size or a mask that describe no grid: null and a non-fatal event rather than an exception
// through a C entry point (a mask can come from a client).
template <typename Make>
CGrilleP* CreateOrNull(const char* failure, Make make) {
  // Only ImagingError becomes null. An allocation failure in new itself or in the regular grid's
  // constructor still reaches the caller.
  try {
    return make();
  } catch (const ImagingError&) {
    SceneEventLog::Scene(SceneEventLog::kSystemException, failure);
    return nullptr;
  }
}

}  // namespace

CGrilleP* CGRILLEP_CreateGrilleC(int rowStep, int columnStep, int height, int width) {
  return CreateOrNull("CGrilleP.CGRILLEP_CreateGrilleC: error in ICGrilleP::ICGrilleP()",
                      [&] { return new ICGrilleP(rowStep, columnStep, height, width); });
}

CGrilleP* CGRILLEP_CreateGrilleMasqueC(CMasque* mask, int rowStep, int columnStep) {
  // A null mask returns null without logging an event.
  if (mask == nullptr) return nullptr;
  return CreateOrNull("CGrilleP.CGRILLEP_CreateGrilleMasqueC: error in ICGrilleP::ICGrilleP()",
                      [&] { return new ICGrilleP(*mask, rowStep, columnStep); });
}

CGrilleP* CGRILLEP_CreateGrilleMasqueExC(CMasque* mask, int rowStep, int minRows, int maxRows, int columnCount) {
  if (mask == nullptr) return nullptr;
  return CreateOrNull("CGrilleP.CGRILLEP_CreateGrilleMasqueExC: error in ICGrilleP::ICGrilleP()",
                      [&] { return new ICGrilleP(*mask, rowStep, minRows, maxRows, columnCount); });
}

int CGRILLEP_CloseGrilleC(CGrilleP* grid) {
  // Deleting null does nothing, so a failed creation's result may be passed here.
  delete grid;
  return 0;
}
