/*
 * Follows standing appearances in one cell: each update compares the new image with the candidates
 * of two lists, adding time to those that match and pausing or freeing the others. A reference
 * candidate that outlasts T_ is offered to the shape library by learnShapes; one of the confirmed
 * list becomes a confirmed stop when its match in confirmShapes succeeds. Both calls belong
 * between two updates, since the next step frees a candidate still in kLongEnough. Blends and
 * reference steps can be put off to the next update, which settles them before the images they
 * read are replaced.
 */
#include "analysis/parking/StopTracker.h"

#include <cstdio>
#include <utility>

#include "analysis/common/OsdElements.h"
#include "analysis/parking/BoxTracker.h"
#include "analysis/parking/CRef.h"
#include "analysis/parking/ParkingTuning.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"
#include "imaging/ICGrilleM.h"

namespace {

constexpr int64_t kChangeLevel = 10240;  // 10.0 as Fixed_t

std::unique_ptr<ICFenetre<Fixed_t>> NewWindow(int rows, int cols) {
  auto window = std::make_unique<ICFenetre<Fixed_t>>();
  window->init(rows, cols);
  return window;
}

// One block copy when the sizes agree (the cell's own windows), row by row otherwise.
void CopyWhole(ICFenetre<Fixed_t>* to, CFenetre<Fixed_t>* from) {
  if (from != nullptr && from->GetNbRows() == to->GetNbRows() && from->GetNbCols() == to->GetNbCols()) {
    to->copy(from);
    return;
  }
  to->Copy(0, 0, 0, 0, to->GetNbRows(), to->GetNbCols(), from);
}

int StateColour(int state) {
  switch (state) {
    case StopTracker::kConfirmed:
      return 1;  // RED
    case StopTracker::kConfirmedAbsent:
      return 2;  // GREEN
    case StopTracker::kTrackingAbsent:
      return 5;  // VIOLET
    default:
      return 4;  // BLUE
  }
}

}  // namespace

StopTracker::StopTracker(int /*cameraNumber*/, int laneId, int firstRow, int firstCol, int rows, int cols, int row0,
                         int col0, int row1, int col1, int row2, int col2, int row3, int col3, int slNbSuivi,
                         BoxTracker* boxTracker, CGrilleM* metricGrid, const StopTuning& tuning)
    : laneId_(laneId),
      firstRow_(firstRow),
      firstCol_(firstCol),
      rows_(rows),
      cols_(cols),
      corners_{{row0, col0}, {row1, col1}, {row2, col2}, {row3, col3}},
      K_(static_cast<float>(tuning.CorrDet) / 100.0f),
      referencePresence_(tuning.slEcTypeRef),
      confirmedPresence_(tuning.slEcTypeDet),
      T_(static_cast<float>(tuning.slArretSec)),
      tolerantAbsence_(tuning.warningMgt),
      continuousAbsenceSec_(tuning.slOccultContinueSec),
      cumulativeAbsenceSec_(tuning.slOccultCumulSec),
      maxStopLengthSec_(tuning.maxStopLengthSec),
      minTrackSteps_(slNbSuivi),
      boxTracker_(boxTracker),
      grid_(metricGrid),
      current_(NewWindow(rows, cols)),
      previous_(NewWindow(rows, cols)) {
  // currentSums_ describes current_ and every match relies on it, so it has to be set again
  // whenever that window's content changes, as track and reset do.
  currentSums_.Set(current_.get());
}

StopTracker::~StopTracker() = default;

bool StopTracker::matchesCurrent(CFenetre<Fixed_t>* window) { return currentSums_.Correlation(window) > K_; }

// The answer is worked out at most once per update and shared by both lists: -1 means not yet
// known, and track sets it back to that for each new image.
bool StopTracker::unchangedSincePrevious() {
  if (unchanged_ < 0) unchanged_ = matchesCurrent(previous_.get()) ? 1 : 0;
  return unchanged_ == 1;
}

void StopTracker::free(StopCandidate* c) {
  c->blendSource = nullptr;  // the window is cleared: a waiting blend has nothing left to land on
  c->window->Fill(Fixed_t(0));
  c->duration = 0.0f;
  c->weight = 0.0f;
  c->state = kFree;
  c->absentTotal = 0.0f;
  // A free candidate must not lend a stale surface to getLongest.
  c->surface = 0.0f;
}

// Notes the blend without doing it. The source is kept as a plain pointer to the window object, so
// it still names the same image after the exchange has made that window previous_.
void StopTracker::putOffBlend(StopCandidate* c, float keep, float take) {
  c->blendSource = current_.get();
  c->blendKeep = keep;
  c->blendTake = take;
}

void StopTracker::settleBlend(StopCandidate* c) {
  if (c->blendSource == nullptr) return;
  c->window->MoyenneCoeff(c->window.get(), c->blendKeep, c->blendSource, c->blendTake);
  c->blendSource = nullptr;
}

void StopTracker::settleCandidates() {
  for (auto& c : reference_) settleBlend(c.get());
  for (auto& c : confirmed_) settleBlend(c.get());
}

// Reference steps come first because they may put off new blends, which the second call then
// carries out.
void StopTracker::settlePutOff() {
  settleReference();
  settleCandidates();
}

void StopTracker::update(CFenetre<Fixed_t>* image, float dt, CFenetre<Fixed_t>* background) {
  if (image == nullptr || background == nullptr) return;
  // The waiting steps belong to the last image: they compare with current_ and may start a
  // candidate from previous_, so they must run before the exchange.
  settleReference();
  // The last image becomes the previous one by exchange, not by copy.
  std::swap(previous_, current_);
  CopyWhole(current_.get(), image);
  track(dt, background);
}

// Like update, but takes the caller's window instead of copying it. The caller gets the former
// previous_ window back in exchange, with old content it may overwrite. A window of another size
// is copied by update and stays with the caller.
void StopTracker::updateTaking(std::unique_ptr<ICFenetre<Fixed_t>>* image, float dt, CFenetre<Fixed_t>* background) {
  if (image == nullptr || *image == nullptr || background == nullptr) return;
  if ((*image)->GetNbRows() != rows_ || (*image)->GetNbCols() != cols_) {
    update(image->get(), dt, background);
    return;
  }
  settleReference();
  std::swap(previous_, current_);
  std::swap(current_, *image);
  track(dt, background);
}

void StopTracker::track(float dt, CFenetre<Fixed_t>* background) {
  // The blends put off at the last update read its image, previous_ now, which the exchange left intact.
  settleCandidates();
  // Stored before the confirmed list steps, because their box check measures the change against
  // it.
  background_ = background;
  float deviation = 0.0f;
  currentSums_.Set(current_.get(), &deviation);
  unchanged_ = -1;
  // Truncated before the comparison with the whole-number thresholds: with a threshold of 10, a
  // deviation of 10.9 counts as 10 and is not present, while 11.0 is.
  stdDevInt_ = static_cast<int>(deviation);
  stdDev_ = static_cast<float>(stdDevInt_);
  // The confirmed list first: when none of its candidates goes to the library on this update, the library is
  // not read here, and the reference list's offers can wait with its steps.
  updateList(&confirmed_, confirmedPresence_ < stdDevInt_, dt, T_, true);
  bool confirmedOffers = false;
  for (const auto& c : confirmed_) confirmedOffers = confirmedOffers || c->state == kLongEnough;
  stepReferenceNow(referencePresence_ < stdDevInt_, dt, !confirmedOffers);
}

void StopTracker::updateList(CandidateList* list, bool present, float dt, float T, bool confirmed) {
  bool anyTrue = false;
  for (auto& candidate : *list) {
    candidate->present = present;
    // Every candidate is stepped even after one has gone on, so that each one's time and absence
    // stay right.
    if (step(candidate.get(), dt, T, confirmed)) anyTrue = true;
  }
  startCandidate(list, anyTrue, present, dt);
}

// Splits the reference steps between now and the next settleReference. Steps whose outcome
// learnShapes might need on this update are done now, unless the offers may wait as well; the
// others are marked stepPending, with the presence and dt of this update kept for them.
void StopTracker::stepReferenceNow(bool present, float dt, bool offersMayWait) {
  referenceWentOn_ = false;
  offersWait_ = offersMayWait;
  offerMayWait_ = false;
  waitingLibrary_ = nullptr;
  for (auto& c : reference_) {
    c->present = present;
    // Only a tracking candidate can become long enough, and only one that is present and would pass T_ with
    // this step (the sum as step works it out).
    const bool mayBeOffered = c->state == kTracking && present && c->duration + dt > T_;
    // Unless the offers wait too, a long-enough candidate is freed now, before the library looks.
    const bool waits = offersMayWait ? c->state != kFree
                                     : (c->state == kTracking && !mayBeOffered) || c->state == kTrackingAbsent;
    if (waits) {
      c->stepPending = true;
      offerMayWait_ = offerMayWait_ || mayBeOffered;
    } else if (step(c.get(), dt, T_, false)) {
      referenceWentOn_ = true;
    }
  }
  referencePresent_ = present;
  referenceDt_ = dt;
  referencePending_ = true;
}

void StopTracker::settleReference() {
  if (!referencePending_) return;
  // Takes in the steps already done by stepReferenceNow, so no new candidate starts when one of
  // those went on.
  referencePending_ = false;
  // Steps of different candidates touch nothing in common, so their order does not matter.
  bool anyTrue = referenceWentOn_;
  for (auto& c : reference_) {
    if (!c->stepPending) continue;
    c->stepPending = false;
    if (step(c.get(), referenceDt_, T_, false)) anyTrue = true;
  }
  startCandidate(&reference_, anyTrue, referencePresent_, referenceDt_);
  if (waitingLibrary_ != nullptr) {
    CRef* library = waitingLibrary_;
    // Cleared before the offer so that the same library is not offered these candidates twice. The
    // time used is the one noted when learnShapes was called, not the time of settling.
    waitingLibrary_ = nullptr;
    offer(library, &waitingNow_);
  }
}

// Starts at most one candidate per list and update, and none while another candidate of the list
// still matches, so one appearance is not timed twice.
void StopTracker::startCandidate(CandidateList* list, bool anyWentOn, bool present, float dt) {
  if (anyWentOn || !present) return;
  // Start only on an image that has not changed since the previous update.
  if (!unchangedSincePrevious()) return;
  StopCandidate* candidate = nullptr;
  for (auto& c : *list) {
    if (c->state == kFree) {
      candidate = c.get();
      break;
    }
  }
  if (candidate == nullptr) {
    if (static_cast<int>(list->size()) >= kMaxCandidates) {
      // Logged once per full spell; the flag is cleared as soon as a candidate can be had again.
      if (!boundLogged_) {
        LogEvent("Sources/StopTracker", 1, "system", laneId_, "IP_PARKING", LogTypeEvent, 0,
                 "StopTracker: %d candidates in use, no new candidate started", kMaxCandidates);
        boundLogged_ = true;
      }
      return;
    }
    auto fresh = std::make_unique<StopCandidate>();
    fresh->window = NewWindow(rows_, cols_);
    candidate = fresh.get();
    list->push_back(std::move(fresh));
  }
  boundLogged_ = false;
  // The window starts as the mean of the last two images: a copy of the previous one, then a
  // half-and-half blend with the current one. That is why the weight starts at 2.
  CopyWhole(candidate->window.get(), previous_.get());
  putOffBlend(candidate, 0.5f, 0.5f);
  candidate->state = kTracking;
  candidate->present = false;
  candidate->duration = dt;
  candidate->absentRun = 0.0f;
  candidate->absentTotal = 0.0f;
  candidate->weight = 2.0f;
  candidate->surface = 0.0f;
  candidate->boxVerified = false;
  candidate->boxResult = 0;
}

// Moves one candidate on by one update and returns true when it still matches the image. Requires
// its blend to be settled, as the comparison reads the window. The confirmed flag tells which list
// it belongs to; the box check and the long absence limit apply to the confirmed list alone.
bool StopTracker::step(StopCandidate* c, float dt, float T, bool confirmed) {
  switch (c->state) {
    case kTracking:
      if (confirmed) c->boxVerified = false;
      if (c->present && matchesCurrent(c->window.get())) {
        const float w = c->weight;
        // Nothing reads the blended window before the next update, unless it is offered to the library now.
        putOffBlend(c, w / (w + 1.0f), 1.0f / (w + 1.0f));
        c->duration += dt;
        c->weight = w + 1.0f;
        // Strictly greater: with dt 1 and T 3 a candidate starts at 1, passes 2 and 3, and is long
        // enough at 4.
        if (c->duration > T) c->state = kLongEnough;
        return true;
      }
      if (tolerantAbsence_) {
        c->absentTotal += dt;
        c->absentRun = dt;
        c->state = kTrackingAbsent;
      } else {
        free(c);
      }
      return false;
    case kLongEnough:
      if (confirmed) c->boxVerified = false;
      // The state lasts a single update. A candidate that confirmShapes did not turn into
      // kConfirmed by now is given up.
      free(c);
      return false;
    case kTrackingAbsent:
      return stepAbsent(c, dt, kTracking, kTrackingAbsenceSec);
    case kConfirmed:
      // Done once per stop, on its first step as confirmed. The tracker must have followed
      // something to the centre of the change for at least minTrackSteps_, otherwise the stop is
      // dropped.
      if (!c->boxVerified && boxTracker_ != nullptr && confirmed) {
        c->boxVerified = true;
        const ImagePoint centre = changeCentre();
        c->boxResult = boxTracker_->search(centre.row, centre.col);
        if (c->boxResult < minTrackSteps_) {
          free(c);
          return false;
        }
      }
      if (c->duration > static_cast<float>(maxStopLengthSec_)) {
        free(c);
        return false;
      }
      if (c->present && matchesCurrent(c->window.get())) {
        // A confirmed window is no longer blended, so the stop is compared with the appearance it
        // was confirmed with.
        c->duration += dt;
        c->weight += 1.0f;
        return true;
      }
      c->absentTotal += dt;
      c->absentRun = dt;
      c->state = kConfirmedAbsent;
      return false;
    case kConfirmedAbsent:
      if (!confirmed) {
        free(c);
        return false;
      }
      return stepAbsent(c, dt, kConfirmed, static_cast<float>(continuousAbsenceSec_));
    default:
      return false;
  }
}

// Handles both absent states. The match is tested before the limits, so an appearance that returns
// on the very update that exceeds one is kept. absentTotal is not cleared on return and adds up
// over several absences.
bool StopTracker::stepAbsent(StopCandidate* c, float dt, int stateOnReturn, float runLimit) {
  c->absentRun += dt;
  c->absentTotal += dt;
  if (c->present && matchesCurrent(c->window.get())) {
    // The whole absence counts as presence once the same appearance is back.
    c->duration += c->absentRun;
    c->weight += 1.0f;
    c->state = stateOnReturn;
    return true;
  }
  if (c->absentRun > runLimit || c->absentTotal > static_cast<float>(cumulativeAbsenceSec_)) free(c);
  return false;
}

// Offers the long-enough reference candidates to the library, or, when their steps were put off
// together with the offers, notes library and time for settleReference. Nothing is noted if no
// candidate could pass T_ with its step.
void StopTracker::learnShapes(CRef* library) {
  if (library == nullptr) return;
  if (referencePending_ && offersWait_) {
    // The offers land with the steps, at the time they are asked for now.
    if (offerMayWait_) {
      waitingLibrary_ = library;
      GetSystemDateTime(&waitingNow_);
    }
    return;
  }
  offer(library, nullptr);
}

void StopTracker::offer(CRef* library, const SystemDateTime* now) {
  for (auto& c : reference_) {
    if (c->state != kLongEnough) continue;
    // The library must see the window with the latest image blended in.
    settleBlend(c.get());
    if (now != nullptr) {
      library->match(c->window.get(), c->duration, *now);
    } else {
      library->match(c->window.get(), c->duration);
    }
  }
}

bool StopTracker::confirmShapes(CRef* library) {
  if (library == nullptr) return false;
  bool any = false;
  for (auto& c : confirmed_) {
    if (c->state != kLongEnough) continue;
    settleBlend(c.get());
    if (library->match(c->window.get(), c->duration)) {
      // Moves the candidate out of kLongEnough before the next step would free it.
      c->state = kConfirmed;
      any = true;
    }
  }
  return any;
}

void StopTracker::setSurface(float surface) {
  for (auto& c : confirmed_) c->surface = surface;
}

// Looks at the confirmed list in every state, so a candidate still tracking counts too. On equal
// durations the later one wins, and an empty list gives 0 for both values.
float StopTracker::getLongest(float* surface) {
  float best = -1.0f;
  float bestSurface = 0.0f;
  for (auto& c : confirmed_) {
    if (c->duration >= best) {
      best = c->duration;
      bestSurface = c->surface;
    }
  }
  if (best < 0.0f) best = 0.0f;
  if (surface != nullptr) *surface = bestSurface;
  return best;
}

// Freed candidates stay in the list with their windows, ready for startCandidate to use again.
void StopTracker::forgetConfirmed() {
  for (auto& c : confirmed_) free(c.get());
}

void StopTracker::reset() {
  // Left pending, these steps would run after the reset and could start a candidate from the
  // cleared images.
  settleReference();
  // Durations and weights go too: a reset ends any reported stop.
  for (auto& c : reference_) free(c.get());
  for (auto& c : confirmed_) free(c.get());
  current_->Fill(Fixed_t(0));
  previous_->Fill(Fixed_t(0));
  currentSums_.Set(current_.get());
}

// Gives the grid point at the middle of the box around all pixels that differ from the background
// by more than kChangeLevel.
ImagePoint StopTracker::changeCentre() {
  if (settleBackground_) settleBackground_();
  // The start values also serve the case of no changed pixel or no background: with 40 rows, (40 +
  // 0) / 2 = 20, the middle of the cell.
  int firstRow = rows_, lastRow = 0, firstCol = cols_, lastCol = 0;
  Fixed_t** image = current_->GetRows();
  Fixed_t** back = background_ != nullptr ? background_->GetRows() : nullptr;
  for (int i = 0; back != nullptr && i < rows_; ++i) {
    for (int j = 0; j < cols_; ++j) {
      int64_t diff = static_cast<int64_t>(image[i][j].Raw()) - back[i][j].Raw();
      if (diff < 0) diff = -diff;
      if (diff > kChangeLevel) {
        if (i < firstRow) firstRow = i;
        if (i > lastRow) lastRow = i;
        if (j < firstCol) firstCol = j;
        if (j > lastCol) lastCol = j;
      }
    }
  }
  if (grid_ == nullptr) return kNoPoint;
  // The box is in cell coordinates, so the cell's origin is added; changed rows 10 to 29 give row
  // 19 of the cell.
  return grid_->GetPoint(firstRow_ + (firstRow + lastRow) / 2, firstCol_ + (firstCol + lastCol) / 2);
}

// Creates the two text items once per overlay tree and afterwards changes only their attributes.
void StopTracker::drawTexts(IXML_Node* osd, bool shortCell, int value) {
  if (osd == nullptr) return;
  const ImagePoint& third = corners_[2];
  const ImagePoint& fourth = corners_[3];
  // Items made for an earlier overlay tree died with it: a new tree gets new items.
  if ((durationText_ != nullptr && !osd->HasChild(durationText_)) ||
      (surfaceText_ != nullptr && !osd->HasChild(surfaceText_))) {
    durationText_ = nullptr;
    surfaceText_ = nullptr;
  }
  if (durationText_ == nullptr && surfaceText_ == nullptr) {
    durationText_ = MakeOsdText(osd, "", third.col, third.row, 0);
    surfaceText_ = MakeOsdText(osd, "", (third.col + fourth.col) / 2, (fourth.row + third.row) / 2, 7);
  }
  int bestDuration = 0;
  int bestState = 0;
  // Printed as -1.00 while no candidate of the confirmed list has a duration above zero.
  float bestSurface = -1.0f;
  for (auto& c : confirmed_) {
    if (c->duration > static_cast<float>(bestDuration)) {
      bestDuration = static_cast<int>(c->duration);
      bestState = c->state;
      bestSurface = c->surface;
    }
  }
  char text[64];
  if (bestDuration > 0 && durationText_ != nullptr) {
    durationText_->SetAttribute("color", OsdColourName(StateColour(bestState)));
    std::snprintf(text, sizeof text, "%d", bestDuration);
    durationText_->SetAttribute("text", text);
  }
  if (surfaceText_ != nullptr) {
    std::snprintf(text, sizeof text, "%1.2f %d (%d)", static_cast<double>(bestSurface), value, shortCell ? 1 : 0);
    surfaceText_->SetAttribute("text", text);
  }
}
