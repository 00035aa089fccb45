/*
 * Holds one incident as a state that is either active or idle, with the second it was last seen
 * deciding both changes. Init starts it idle, Set activates it and ExpireIfOlder sends it back
 * through Clear. HoldsBack then measures the pause from the same lastSeenSec_.
 */
#include "analysis/parking/DebrisIncident.h"

DebrisIncident::DebrisIncident(bool boundingBoxes, int cameraNumber, int laneId)
    : boundingBoxes_(boundingBoxes), cameraNumber_(cameraNumber), laneId_(laneId) {}

void DebrisIncident::Init(int cameraNumber, int laneId, bool boundingBoxes, int64_t nowSec, int64_t lastSeenAgoSec) {
  active_ = false;
  cameraNumber_ = cameraNumber;
  laneId_ = laneId;
  boundingBoxes_ = boundingBoxes;
  centreY_ = -1;
  centreX_ = -1;
  GetSystemDateTime(&detectionTime_);
  detectionTime_.SubtractSeconds(lastSeenAgoSec, &lastSeen_);
  lastSeenSec_ = nowSec - lastSeenAgoSec;
}

void DebrisIncident::Set(const SystemDateTime& lastSeen, int64_t seenSec, const SystemDateTime& detectionTime,
                         int centreY, int centreX, int width, int height, double position) {
  active_ = true;
  lastSeen_ = lastSeen;
  lastSeenSec_ = seenSec;
  detectionTime_ = detectionTime;
  centreY_ = centreY;
  centreX_ = centreX;
  width_ = width;
  height_ = height;
  position_ = position;
}

bool DebrisIncident::ExpireIfOlder(int64_t nowSec, int64_t seconds) {
  // A record exactly that many seconds old is kept: last seen at 100 with a limit of 10, it ends
  // at 111, not at 110.
  if (!active_ || nowSec - lastSeenSec_ <= seconds) return false;
  Clear();
  return true;
}

bool DebrisIncident::HoldsBack(int64_t nowSec, int64_t seconds) const {
  return !active_ && nowSec - lastSeenSec_ < seconds;
}

// lastSeenSec_ stays as it was, because HoldsBack counts from it once the record is idle.
void DebrisIncident::Clear() {
  active_ = false;
  centreY_ = 0;
  centreX_ = 0;
  width_ = 0;
  height_ = 0;
}

int DebrisIncident::Get(SystemDateTime* dateTime, int* y, int* x, double* position) const {
  if (!active_) return 0;
  if (dateTime != nullptr) *dateTime = detectionTime_;
  int outY = centreY_;
  int outX = centreX_;
  if (boundingBoxes_) {
    // The low 16 bits take the centre and the high 16 the size: centre 300 and height 40 give 40 *
    // 65536 + 300 = 2621740. The mask keeps the sign bits of a negative centre out of the size.
    outY = static_cast<int>((static_cast<uint32_t>(centreY_) & 0xFFFFu) | (static_cast<uint32_t>(height_) << 16));
    outX = static_cast<int>((static_cast<uint32_t>(centreX_) & 0xFFFFu) | (static_cast<uint32_t>(width_) << 16));
  }
  if (y != nullptr) *y = outY;
  if (x != nullptr) *x = outX;
  if (position != nullptr) *position = position_;
  return 1;
}
