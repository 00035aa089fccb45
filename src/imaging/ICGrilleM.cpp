#include "imaging/ICGrilleM.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "imaging/ImagingError.h"
#include "imaging/LaneWalk.h"
#include "imaging/SceneEventLog.h"
#include "imaging/TruncToInt.h"

namespace {

using LaneWalk::Border;
using LaneWalk::CutSegment;
using LaneWalk::MakeBorder;

// Upper bound of the rows looked for on one mask; only a degenerate calibration gets near it.
constexpr long kMaxWalkedRows = 200000;

// Walks from a toward e from step `step`; true with the first point whose squared road distance from a
// reaches target^2 (compared as a whole number), leaving `step` on it.
bool ChercherPointLigne(const ICGeo& geo, ImagePoint a, ImagePoint e, double target, int& step, ImagePoint& found) {
  const LaneWalk::Walk walk(a, e);
  const double e2 = std::trunc(target * target);
  for (int i = step; i < walk.Steps(); ++i) {
    const ImagePoint p = walk.At(i);
    const double d2 = geo.DistancePointsCarre(a.row, a.col, p.row, p.col);
    // Beyond the horizon the calibration gives no length: the walk ends there.
    if (!std::isfinite(d2)) return false;
    if (d2 >= e2) {
      step = i;
      found = p;
      return true;
    }
  }
  return false;
}

}  // namespace

ICGrilleM::ICGrilleM(CMasque& mask, CGeo& geo, int rowSpacing, int columnSpacing, int columnCount,
                     const int* usefulWidth)
    : geo_(dynamic_cast<ICGeo&>(geo)) {
  mask_ = std::make_unique<ICMasque>(mask);
  Initialiser(rowSpacing, columnSpacing, columnCount, usefulWidth);
}

ICGrilleM::ICGrilleM(GeoCalibration geo, GrilleMDescription d) : geo_(geo) {
  mask_ = std::make_unique<ICMasque>(d.mask);
  Initialiser(d.rowSpacing, 0, d.columns, d.usefulWidth);
}

ICGrilleM::ICGrilleM(GeoCalibration geo, GrilleMDescription d, ByColumnSpacing) : geo_(geo) {
  mask_ = std::make_unique<ICMasque>(d.mask);
  Initialiser(d.rowSpacing, d.columns, 0, d.usefulWidth);
}

void ICGrilleM::Initialiser(int rowSpacing, int columnSpacing, int columnCount, const int* usefulWidth) {
  step_ = rowSpacing;
  if (columnSpacing > 0) {
    columnSpacing_ = columnSpacing;
    columnStep_ = columnSpacing;
    columnCount_ = 0;
  } else if (columnCount > 0) {
    columnCount_ = columnCount;
  } else {
    throw ImagingError(ImagingError::Kind::kBadInput, "error in GrilleM::GrilleM()");
  }
  usefulWidth_ = usefulWidth != nullptr ? *usefulWidth : 0;
  CalculerGrilleLig();
}

int ICGrilleM::CalculerGrilleLig() {
  RemplacerLignes({}, 0);
  distances_.clear();
  limit_ = 0;
  usable_ = false;
  ICMasque& mask = *mask_;
  const int nSegments = static_cast<int>(mask.GetNbSegments());
  if (nSegments < 2) return 0;
  if (step_ < 1) {
    // Rows would never move along the lane.
    SceneEventLog::Scene(SceneEventLog::kSystemException,
                         "Error in ICGrilleM::CalculerGrilleLig : row spacing below 1");
    return 0;
  }
  auto left = [&](int s) { return mask.GetPointGauche(static_cast<unsigned>(s)); };
  auto right = [&](int s) { return mask.GetPointDroit(static_cast<unsigned>(s)); };

  // Fraction cut from each end of a segment to keep the useful width (0 keeps the whole lane).
  double f = 0.0;
  if (usefulWidth_ != 0) {
    const double width0 = geo_.DistancePoints(left(0).row, left(0).col, right(0).row, right(0).col);
    if (width0 > 0.0 && std::isfinite(width0)) f = (1.0 - usefulWidth_ / width0) * 0.5;
  }

  int columns = columnCount_;
  if (columns == 0) {
    const LaneWalk::Segment c0 = CutSegment(left(0), right(0), f);
    const double width = geo_.DistancePoints(c0.left.row, c0.left.col, c0.right.row, c0.right.col);
    columns = TruncToInt(std::fmin(width / columnSpacing_ + 0.5, kMaxColumns)) + 1;
  }
  if (columns < kMinColumns) columns = kMinColumns;
  if (columns > kMaxColumns) columns = kMaxColumns;

  std::vector<std::vector<ImagePoint>> rows;
  int p = 0;
  int i = 1;
  double s = 0.0;  // road distance of the next row from the first row
  int b = 0;       // road distance of the midpoint of segment p from the first row
  int intervals = 0;
  ImagePoint previous{-1, -1};
  bool duplicateSeen = false;
  long walked = 0;

  while (i < nSegments && static_cast<int>(rows.size()) < kMaxRows && walked < kMaxWalkedRows) {
    const LaneWalk::Segment cp = CutSegment(left(p), right(p), f);
    const LaneWalk::Segment ci = CutSegment(left(i), right(i), f);
    const ImagePoint mp = cp.Mid();
    const ImagePoint mi = ci.Mid();
    const Border leftBorder = MakeBorder(cp.left, ci.left);
    const Border rightBorder = MakeBorder(cp.right, ci.right);
    try {
      int step = 0;
      ImagePoint centre{};
      while (ChercherPointLigne(geo_, mp, mi, s - b, step, centre) && static_cast<int>(rows.size()) < kMaxRows &&
             walked++ < kMaxWalkedRows) {
        const ImagePoint l = LaneWalk::BorderPoint(leftBorder, centre, mp, mi);
        const ImagePoint r = LaneWalk::BorderPoint(rightBorder, centre, mp, mi);
        centre.row &= ~1;
        if (!duplicateSeen) limit_ = static_cast<int>(rows.size());
        if (std::abs(centre.row - previous.row) + std::abs(centre.col - previous.col) < 2) {
          duplicateSeen = true;
        } else {
          distances_.push_back(s);
          rows.push_back(LaneWalk::RowPoints(l, r, columns));
          previous = centre;
        }
        s += step_;
      }
      b = TruncToInt(b + geo_.DistancePoints(mi.row, mi.col, mp.row, mp.col));
      p = i;
      ++i;
      ++intervals;
    } catch (const ImagingError& error) {
      if (error.kind() != ImagingError::Kind::kDivByZero) throw;
      // Two midpoints level on the axis of a border: skip to the next segment from the same start.
      ++i;
    }
  }
  // A full table stops the construction; the rows beyond it could not be kept anyway.
  if (static_cast<int>(rows.size()) >= kMaxRows && intervals == 0) intervals = 1;
  RemplacerLignes(std::move(rows), columns);
  if (intervals == 0) {
    SceneEventLog::Scene(SceneEventLog::kSystemException, " Error in ICGrilleM::CalculerGrilleLig : mask unusable");
    return 0;
  }
  usable_ = true;
  return 1;
}

double ICGrilleM::GetDistanceLigne(int k) {
  return k >= 0 && static_cast<size_t>(k) < distances_.size() ? distances_[static_cast<size_t>(k)] : 0.0;
}

int ICGrilleM::GetLigneLimite() { return limit_; }

int ICGrilleM::GetLigneDistance(unsigned int* distance, int* row) {
  if (distance == nullptr || row == nullptr) return 0;
  const int count = GetNbLignes();
  for (int k = 0; k < count; ++k) {
    if (static_cast<unsigned int>(distances_[static_cast<size_t>(k)]) >= *distance) {
      *row = k;
      return 1;
    }
  }
  *row = count - 1;
  return 1;
}

void ICGrilleM::TronquerDistance(unsigned int distance) {
  const int count = GetNbLignes();
  if (count == 0 || distances_[static_cast<size_t>(count - 1)] <= distance) return;
  int k = 0;
  while (k < count && distances_[static_cast<size_t>(k)] < distance) ++k;
  // The last row before the distance goes too.
  const int kept = k > 0 ? k - 1 : 0;
  TronquerLignes(kept);
  distances_.resize(static_cast<size_t>(kept));
}

CGrilleM* CGRILLEM_CreateGrilleC(CMasque* mask, CGeo* geo, int rowSpacing, int columnSpacing, int columnCount,
                                 const int* usefulWidth) {
  if (mask == nullptr || geo == nullptr) return nullptr;
  ICGrilleM* grid = nullptr;
  try {
    grid = new ICGrilleM(*mask, *geo, rowSpacing, columnSpacing, columnCount, usefulWidth);
  } catch (const ImagingError& error) {
    // Spacings that describe no grid: the caller gets null instead of an exception through a C entry point.
    char text[128];
    std::snprintf(text, sizeof text, "CGrilleM.CGRILLEM_CreateGrilleC: %s", error.what());
    SceneEventLog::Scene(SceneEventLog::kSystemException, text);
    return nullptr;
  }
  // A mask of fewer than two segments gives a grid without rows, as before; any other unusable mask, null.
  if (!grid->EstUtilisable() && mask->GetNbSegments() >= 2) {
    delete grid;
    return nullptr;
  }
  return grid;
}

int CGRILLEM_CloseGrilleC(CGrilleM* grid) {
  delete grid;
  return 0;
}
