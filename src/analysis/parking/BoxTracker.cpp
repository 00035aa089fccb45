/*
 * Follows a small image patch from the place of a stop back through older frames and counts the
 * steps in which it moved before it came to rest. search() turns an image position into one or
 * more patch corners in start_ and runs track() on each. track() lets loadWindows() cut the patch
 * and its surroundings, correlates them into map_, has searchSpiral() pick a position, then recuts
 * the patch there for the next older frame. The windows, start_ and displacement_ are members
 * overwritten by each run, so runs cannot overlap. setHistory() has to come before search() for
 * frames to be looked at.
 */
#include "analysis/parking/BoxTracker.h"

#include <cmath>
#include <cstdlib>

#include "analysis/parking/ParkingTuning.h"
#include "imaging/ICGrilleP.h"

namespace {

constexpr float kAcceptCorrelation = 0.85f;
constexpr int32_t kAmbiguityLevel = 922;  // 0.9 as Fixed_t
constexpr int kAmbiguityLimit = 5;
constexpr float kStraightness = 0.7f;
constexpr int kLeastMovingSteps = 4;

float Distance(const ImagePoint& a, const ImagePoint& b) {
  const double dr = a.row - b.row;
  const double dc = a.col - b.col;
  return static_cast<float>(std::sqrt(dr * dr + dc * dc));
}

}  // namespace

BoxTracker::BoxTracker(int /*cameraNumber*/, int /*laneId*/, const TrackingTuning& tuning, int slArretSec, int frameRate,
                       CGrilleP* pixelGrid, CGrilleM* /*metricGrid*/)
    : minCorrelation_(static_cast<float>(tuning.slCorrSuivi) / 100.0f),
      minDeviation_(static_cast<float>(tuning.slEcTypeSuivi) / 100.0f),
      k_(tuning.txEchSuivi),
      // A step below one frame would divide by zero; the tuning never goes below 2.
      step_(tuning.offsetSuivi >= 1 ? tuning.offsetSuivi : 1),
      minResult_(tuning.slNbSuivi),
      seconds_(slArretSec),
      frameRate_(frameRate),
      frameRows_(pixelGrid != nullptr ? pixelGrid->GetNbLignes() : 0),
      frameCols_(pixelGrid != nullptr ? pixelGrid->GetNbColonnes() : 0),
      template_(new ICFenetre<Fixed_t>()),
      area_(new ICFenetre<Fixed_t>()),
      map_(new ICFenetre<Fixed_t>()) {
  template_->init(kTemplateSize, kTemplateSize);
  area_->init(kAreaSize, kAreaSize);
  map_->init(kAreaSize, kAreaSize);
}

BoxTracker::~BoxTracker() = default;

// Keeps the pointer only, so the vector and its frames must stay alive until the last search()
// that uses them.
int BoxTracker::setHistory(const FrameHistory* history) {
  history_ = history;
  return 1;
}

CFenetre<unsigned char>* BoxTracker::entry(int index) const {
  if (history_ == nullptr || index < 0 || static_cast<size_t>(index) >= history_->size()) return nullptr;
  // The newest frame is at the back: with 200 entries, index 45 is element 154.
  return (*history_)[history_->size() - 1 - static_cast<size_t>(index)];
}

int BoxTracker::search(int row, int col) {
  if (history_ == nullptr) return minResult_ + 1;
  int r = row - 4 * k_;
  int c = col - 4 * k_;
  // Row 100 gives r = 84 and a patch starting at row 21. Negative codes from track() pass through
  // here, whereas the branch for 2 turns them into 0.
  if (k_ == 4) {
    start_ = {r / 4, c / 4};
    return track();
  }
  if (k_ != 2) return 0;
  start_ = {r / 2 + 4, c / 2 + 4};
  const int a = track();
  r -= 8;
  c -= 8;
  // Corners lie 8 pixels apart: row 100 has become r = 84 by now, so the tries start at rows 42
  // and 50.
  const ImagePoint tries[4] = {{r / 2, c / 2}, {r / 2, c / 2 + 8}, {r / 2 + 8, c / 2}, {r / 2 + 8, c / 2 + 8}};
  int best = a > 0 ? a : 0;
  for (int t = 0; t < 4; ++t) {
    start_ = tries[t];
    const int result = track();
    if (result > best) best = result;
    if (t < 3 && best >= minResult_) return best;
  }
  return best;
}

void BoxTracker::loadWindows(int index, int baseIndex) {
  CFenetre<unsigned char>* frame = entry(index);
  if (frame == nullptr) return;
  const int R = frameRows_;
  const int C = frameCols_;
  const ImagePoint at = {start_.row + displacement_.row, start_.col + displacement_.col};
  // The patch comes from the frame only at the base index; for older frames track() has already
  // recut it from area_.
  if (index == baseIndex && at.row >= 0 && at.col >= 0 && at.row + kTemplateSize < R && at.col + kTemplateSize < C) {
    template_->convert(start_.row, start_.col, 0, 0, kTemplateSize, kTemplateSize, frame);
  }
  int sr = start_.row - kSearchSize / 2;
  int sc = start_.col - kSearchSize / 2;
  int rowOffset = 0;
  int colOffset = 0;
  int rows = kAreaSize;
  int cols = kAreaSize;
  // A start at row 10 gives sr = -8: the copy then begins at area row 8 and the rows above stay
  // zero, so a map position keeps its meaning relative to start_.
  if (sr < 0) {
    rowOffset = -sr;
    sr = 0;
  }
  if (sc < 0) {
    colOffset = -sc;
    sc = 0;
  }
  if (sr + rows >= R) rows = R - sr - 1;
  if (sc + cols >= C) cols = C - sc - 1;
  area_->Fill(Fixed_t(0));
  const int nRows = rows - rowOffset;
  const int nCols = cols - colOffset;
  const bool inside = nRows > 0 && nCols > 0 && sr < R && sc < C && sr + nRows <= frame->GetNbRows() &&
                      sc + nCols <= frame->GetNbCols() && rowOffset + nRows <= kAreaSize &&
                      colOffset + nCols <= kAreaSize;
  if (inside) area_->convert(sr, sc, rowOffset, colOffset, nRows, nCols, frame);
}

bool BoxTracker::searchSpiral(ImagePoint* found) {
  const int centre = kSearchSize / 2;
  const int n = kSearchSize / 2;
  bool haveBest = false;
  float bestValue = 0.0f;
  ImagePoint best{0, 0};
  Fixed_t** rows = map_->GetRows();
  // Returns true when the position is accepted at once.
  auto visit = [&](int r, int c) {
    const float value = static_cast<float>(rows[r][c].Raw()) / 1024.0f;
    const float magnitude = std::fabs(value);
    // The magnitude is tested, so a strong negative match also ends the spiral; track() then stops
    // on its sign.
    if (magnitude > kAcceptCorrelation) {
      best = {r, c};
      haveBest = true;
      return true;
    }
    if (magnitude > std::fabs(bestValue) && magnitude > minCorrelation_) {
      bestValue = value;
      best = {r, c};
      haveBest = true;
    }
    return false;
  };
  // Square rings grow outwards, so the first strong match near the centre wins over a better one
  // further out. With n = 18 the last ring is 16, reaching rows and columns 2 to 34.
  for (int l = 1; l <= n - 2; ++l) {
    bool accepted = false;
    for (int r = centre - l; r <= centre + l && !accepted; ++r) {
      accepted = visit(r, centre - l) || visit(r, centre + l);
    }
    for (int c = centre - l + 1; c <= centre + l - 1 && !accepted; ++c) {
      accepted = visit(centre - l, c) || visit(centre + l, c);
    }
    if (accepted) break;
  }
  if (haveBest) *found = best;
  return haveBest;
}

int BoxTracker::track() {
  displacement_ = {0, 0};
  // Both are indexes back from the newest frame, 20 seconds apart. At 25 frames per second, 10
  // seconds and a step of 5, d is 45 and last is 145.
  const int d = frameRate_ * (seconds_ - 1) / step_;
  const int last = frameRate_ * (seconds_ + 19) / step_;
  loadWindows(d, d);
  if (template_->EcartType() < minDeviation_) return kFlatTemplate;

  map_->Fill(Fixed_t(0));
  map_->CrossCorr(template_.get(), area_.get(), 1.1f);
  int high = 0;
  Fixed_t** map = map_->GetRows();
  // The patch is compared with its own frame first. Five or more matches above the level mean it
  // resembles its surroundings, and following it would prove nothing.
  for (int r = 0; r < kSearchSize; ++r) {
    for (int c = 0; c < kSearchSize; ++c) {
      if (map[r][c].Raw() > kAmbiguityLevel) ++high;
    }
  }
  if (high >= kAmbiguityLimit) return kAmbiguousTemplate;

  if (d + 1 >= last) return kTooShort;
  track_.assign(static_cast<size_t>(last - d), TrackPoint{});
  track_[0] = {start_, {kAreaSize / 2, kAreaSize / 2}, 1.0f, 0.0f, false};
  ImagePoint centre = {kAreaSize / 2, kAreaSize / 2};
  ImagePoint sums = {0, 0};
  int i = 1;
  while (i < last - d) {
    loadWindows(d + i, d);
    map_->Fill(Fixed_t(0));
    map_->CrossCorr(template_.get(), area_.get(), kAcceptCorrelation);
    ImagePoint position;
    if (!searchSpiral(&position)) break;
    // The step is measured from the previous position, not from the start; the sums add the steps
    // up again into an absolute place.
    displacement_ = {position.row - centre.row, position.col - centre.col};
    const float value = static_cast<float>(map[position.row][position.col].Raw()) / 1024.0f;
    const float length = std::sqrt(static_cast<float>(displacement_.row * displacement_.row +
                                                      displacement_.col * displacement_.col));
    if (value < minCorrelation_) break;
    sums.row += displacement_.row;
    sums.col += displacement_.col;
    centre = position;
    // Positions mark the patch's centre, hence the half size taken off: 24 gives corner 18, where
    // start_ lies in area_.
    template_->Copy(0, 0, position.row - kTemplateSize / 2, position.col - kTemplateSize / 2, kTemplateSize,
                    kTemplateSize, area_.get());
    track_[static_cast<size_t>(i)] = {{start_.row + sums.row, start_.col + sums.col}, position, value, length, true};
    ++i;
  }
  const int m = i;
  if (m < 3) return kTooShort;

  float path = 0.0f;
  bool straight = true;
  int moving = 0;
  // The whole track's span is divided by the path so far, so once the ratio falls below the limit
  // it stays there. With a span of 10, a path of 14 passes (0.71) and 15 fails (0.67).
  const float span = Distance(track_[0].absolute, track_[static_cast<size_t>(m - 1)].absolute);
  for (int j = 1; j < m; ++j) {
    path += Distance(track_[static_cast<size_t>(j - 1)].absolute, track_[static_cast<size_t>(j)].absolute);
    // A path of no length has no direction: it counts as not straight.
    const bool straightSoFar = path > 0.0f && span / path >= kStraightness;
    TrackPoint& point = track_[static_cast<size_t>(j)];
    if (straightSoFar) {
      point.moving = point.stepLength != 0.0f;
      if (point.moving) ++moving;
    } else {
      point.moving = false;
      straight = false;
    }
  }
  if (straight) return moving;
  // A bent track still counts if enough steps moved before the bend. A patch that never moved has
  // no path length, so it ends here with 0 steps and gives kCrookedPath.
  return moving < kLeastMovingSteps ? kCrookedPath : moving;
}
