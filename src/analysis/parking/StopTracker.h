// StopTracker: follows one cell's stop candidates (appearances that stay the same from one update to the
// next) through tracking, library check, confirmed stop and tolerated absence; reports the longest stop.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "foundation/SystemDateTime.h"
#include "imaging/FixedCorrelationTarget.h"
#include "imaging/ICFenetre.h"
#include "imaging/ImagePoint.h"

class BoxTracker;
class CGrilleM;
class CRef;
class IXML_Node;
struct StopTuning;

// One candidate; states: 0 free, 1 tracking, 2 long enough, 3 tracking but absent, 4 confirmed stop,
// 5 confirmed stop but absent.
struct StopCandidate {
  bool present = false;
  float weight = 0.0f;  // images averaged into the window
  float duration = 0.0f;  // seconds of presence
  int state = 0;
  std::unique_ptr<ICFenetre<Fixed_t>> window;
  float surface = 0.0f;  // square metres, set when a stop is confirmed
  bool boxVerified = false;
  int boxResult = 0;
  float absentTotal = 0.0f;
  float absentRun = 0.0f;
  // A reference candidate whose step of the last update waits for settlePutOff (see StopTracker).
  bool stepPending = false;
  // A blend of the window with an update's image, put off until the window is next read (settleBlend):
  // window = blendKeep * window + blendTake * blendSource. The source is the tracker's image of that update.
  CFenetre<Fixed_t>* blendSource = nullptr;
  float blendKeep = 0.0f;
  float blendTake = 0.0f;
};

class StopTracker {
 public:
  enum State { kFree = 0, kTracking = 1, kLongEnough = 2, kTrackingAbsent = 3, kConfirmed = 4, kConfirmedAbsent = 5 };
  // Candidates per list; a cell never needs more, and a flickering scene must not grow memory without end.
  static constexpr int kMaxCandidates = 16;
  // Absence in a row that ends a tracking candidate when absences are tolerated.
  static constexpr float kTrackingAbsenceSec = 2.0f;

  // corners: (row, column) of the four image points of the cell, in the cell's order.
  StopTracker(int cameraNumber, int laneId, int firstRow, int firstCol, int rows, int cols, int row0, int col0,
              int row1, int col1, int row2, int col2, int row3, int col3, int slNbSuivi, BoxTracker* boxTracker,
              CGrilleM* metricGrid, const StopTuning& tuning);
  ~StopTracker();
  StopTracker(const StopTracker&) = delete;
  StopTracker& operator=(const StopTracker&) = delete;

  // Lands the work an update put off: the reference steps and library offers that nothing reads on that
  // update, and the candidates' blends. The cell calls it on the frames between updates and before it touches
  // the library; whatever reads that state in here lands it first, so calling it changes nothing but when the
  // work is done.
  void settlePutOff();
  // Called before changeCentre reads the background: the cell may still owe it a blend.
  void setBackgroundSettle(std::function<void()> settle) { settleBackground_ = std::move(settle); }
  // background is kept by pointer, not copied: it must outlive the tracker's later changeCentre calls.
  void update(CFenetre<Fixed_t>* image, float dt, CFenetre<Fixed_t>* background);
  // update, taking the image by exchange instead of by copy: *image (of the cell's size) becomes the current
  // image, and *image gets a spare buffer of that size whose contents are of no use.
  void updateTaking(std::unique_ptr<ICFenetre<Fixed_t>>* image, float dt, CFenetre<Fixed_t>* background);
  // The image of the last update.
  CFenetre<Fixed_t>* currentImage() const { return current_.get(); }
  // Offers every reference candidate that stayed long enough to the library (it only learns). When the
  // update's confirmed list offers nothing, the offers wait for settlePutOff and take the time of this call;
  // the library must outlive that.
  void learnShapes(CRef* library);
  // Confirms the long-enough candidates that the library accepts; true when one was confirmed.
  bool confirmShapes(CRef* library);
  void setSurface(float surface);
  // Duration of the longest confirmed-list candidate and its surface; 0 and 0 without candidates.
  float getLongest(float* surface);
  void forgetConfirmed();
  void reset();
  // Overlay texts of the best confirmed candidate; the two elements are created in osd at the first call.
  void drawTexts(IXML_Node* osd, bool shortCell, int value);
  // Image point of the centre of the region that differs from the background.
  ImagePoint changeCentre();

  int getStandardDeviation() const { return stdDevInt_; }
  // The candidates; until settlePutOff, the reference list may be a step behind and a window may owe a blend.
  const std::vector<std::unique_ptr<StopCandidate>>& referenceList() const { return reference_; }
  const std::vector<std::unique_ptr<StopCandidate>>& confirmedList() const { return confirmed_; }

 private:
  using CandidateList = std::vector<std::unique_ptr<StopCandidate>>;

  // The update's work once current_ holds the new image.
  void track(float dt, CFenetre<Fixed_t>* background);
  void updateList(CandidateList* list, bool present, float dt, float T, bool confirmed);
  // Starts a candidate on an unchanged, present image when no candidate of the list went on.
  void startCandidate(CandidateList* list, bool anyWentOn, bool present, float dt);
  // The reference steps that may offer a candidate to the library on this update; the rest wait. With
  // offersMayWait (the library is not read on this update), all of them wait, and so do the offers.
  void stepReferenceNow(bool present, float dt, bool offersMayWait);
  // The reference steps that waited, the list's candidate start, then the offers that waited; before the
  // images move.
  void settleReference();
  // Offers the long-enough reference candidates to the library, as at now when given.
  void offer(CRef* library, const SystemDateTime* now);
  void settleCandidates();
  bool step(StopCandidate* candidate, float dt, float T, bool confirmed);
  // One step of an absent candidate: back to stateOnReturn when the appearance returns, freed when the
  // absence in a row exceeds runLimit or the absences add up beyond the cumulative limit.
  bool stepAbsent(StopCandidate* candidate, float dt, int stateOnReturn, float runLimit);
  // The current image matches the window closely enough to keep or start a candidate.
  bool matchesCurrent(CFenetre<Fixed_t>* window);
  // matchesCurrent(previous_), worked out once per update: both lists ask it.
  bool unchangedSincePrevious();
  void free(StopCandidate* candidate);
  // Records window = keep * window + take * current_ for a later settleBlend.
  void putOffBlend(StopCandidate* candidate, float keep, float take);
  static void settleBlend(StopCandidate* candidate);

  int laneId_;
  int firstRow_;
  int firstCol_;
  int rows_;
  int cols_;
  ImagePoint corners_[4];
  float K_;
  int referencePresence_;
  int confirmedPresence_;
  float T_;
  bool tolerantAbsence_;
  int continuousAbsenceSec_;
  int cumulativeAbsenceSec_;
  int maxStopLengthSec_;
  int minTrackSteps_;
  BoxTracker* boxTracker_;
  CGrilleM* grid_;
  std::unique_ptr<ICFenetre<Fixed_t>> current_;
  std::unique_ptr<ICFenetre<Fixed_t>> previous_;
  FixedCorrelationTarget currentSums_;  // current_'s, for the update's many correlations with it
  // The cell's background of the running update (owned by the cell); changeCentre settles it before reading.
  CFenetre<Fixed_t>* background_ = nullptr;
  std::function<void()> settleBackground_;
  int unchanged_ = -1;  // unchangedSincePrevious of this update; -1 not yet worked out
  int stdDevInt_ = 0;
  float stdDev_ = 0.0f;
  CandidateList reference_;
  // Reference steps wait when only the list itself reads them: nothing outside it sees a reference candidate
  // until it is offered to the library, and an offer waits when the update reads nothing of the library. The
  // update's state those steps need stays until the next update.
  bool referencePending_ = false;
  bool referenceWentOn_ = false;  // a step taken on the update kept its candidate going
  bool referencePresent_ = false;
  float referenceDt_ = 0.0f;
  bool offersWait_ = false;  // this update's offers wait with its steps
  bool offerMayWait_ = false;  // a waiting step may make a candidate long enough
  CRef* waitingLibrary_ = nullptr;  // where the waiting offers go, once learnShapes asked for them
  SystemDateTime waitingNow_{};
  CandidateList confirmed_;
  bool boundLogged_ = false;
  IXML_Node* durationText_ = nullptr;
  IXML_Node* surfaceText_ = nullptr;
};
