// One incident record of a lane's stopped-vehicle detector: whether it runs, when it was last seen and where
// the stopped object stands. Get exports it, packing the box size into the position when boxes are on.
// Its hold and end delay count whole seconds of the monotonic clock that the caller passes (nowSec), so a
// device clock set back or forward neither lengthens nor shortens them; date-times only stamp what it reports.
#pragma once

#include <cstdint>

#include "foundation/SystemDateTime.h"

class DebrisIncident {
 public:
  DebrisIncident(bool boundingBoxes, int cameraNumber, int laneId);

  // Inactive, centre -1, detection time now, last seen lastSeenAgoSec before now (and before nowSec).
  void Init(int cameraNumber, int laneId, bool boundingBoxes, int64_t nowSec, int64_t lastSeenAgoSec);
  // Every field from the arguments; active. seenSec: the monotonic second of lastSeen.
  void Set(const SystemDateTime& lastSeen, int64_t seenSec, const SystemDateTime& detectionTime, int centreY,
           int centreX, int width, int height, double position);
  // Clears the record when it is active and more than seconds have passed since it was last seen; true when it
  // ended here.
  bool ExpireIfOlder(int64_t nowSec, int64_t seconds);
  // True when the record is inactive and was last seen less than seconds ago: a new incident is held back until
  // exactly that many seconds have passed.
  bool HoldsBack(int64_t nowSec, int64_t seconds) const;
  // Inactive; centre, width and height 0.
  void Clear();
  bool IsActive() const { return active_; }
  // 1 with the exported data when active; 0 (nothing written) otherwise.
  int Get(SystemDateTime* dateTime, int* y, int* x, double* position) const;

  const SystemDateTime& LastSeen() const { return lastSeen_; }
  int CentreY() const { return centreY_; }
  int CentreX() const { return centreX_; }
  int Width() const { return width_; }
  int Height() const { return height_; }

 private:
  bool active_ = false;
  SystemDateTime lastSeen_{};
  int64_t lastSeenSec_ = 0;
  bool boundingBoxes_;
  int cameraNumber_;
  int laneId_;
  double position_ = -1.0;
  int centreY_ = -1;
  int centreX_ = -1;
  int width_ = 0;
  int height_ = 0;
  SystemDateTime detectionTime_{};
};
