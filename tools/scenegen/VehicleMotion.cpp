/*
 * Works out the times of a vehicle's stop once, in the constructor, and then evaluates its
 * position in closed form. PathAt picks the phase and gives the path travelled, which
 * CentreDistance turns into a road distance through sign_. Speed, decel and accel must be positive
 * for a stopping vehicle.
 */
#include "scenegen/VehicleMotion.h"

VehicleMotion::VehicleMotion(const SceneVehicle& item, double entryDistance, bool approaching)
    : vehicle_(item), entryDistance_(entryDistance), sign_(approaching ? -1.0 : 1.0) {
  if (!vehicle_.stops) return;
  const double v = vehicle_.speed;
  // Entering at 100 m and stopping at 40 m gives a path of 60 m. At 20 m/s and 4 m/s², braking
  // takes 50 m, so it begins at 10 m, 0.5 s after entry, and ends 5 s later.
  stopPath_ = (vehicle_.stopAt - entryDistance_) * sign_;
  // Braking may have begun before the entry end: the timeline stays continuous, only unseen.
  brakePath_ = stopPath_ - v * v / (2 * vehicle_.decel);
  brakeBegin_ = vehicle_.enterSec + brakePath_ / v;
  stopBegin_ = brakeBegin_ + v / vehicle_.decel;
  stopEnd_ = stopBegin_ + vehicle_.stopForSec;
}

double VehicleMotion::PathAt(double t) const {
  const double v = vehicle_.speed;
  if (!vehicle_.stops) return v * (t - vehicle_.enterSec);
  if (t <= brakeBegin_) return brakePath_ + v * (t - brakeBegin_);
  if (t < stopBegin_) {
    double tau = t - brakeBegin_;
    return brakePath_ + v * tau - vehicle_.decel * tau * tau / 2;
  }
  if (t <= stopEnd_) return stopPath_;
  double tau = t - stopEnd_;
  double rampTime = v / vehicle_.accel;
  if (tau < rampTime) return stopPath_ + vehicle_.accel * tau * tau / 2;
  return stopPath_ + v * v / (2 * vehicle_.accel) + v * (tau - rampTime);
}

double VehicleMotion::CentreDistance(double t) const { return entryDistance_ + sign_ * PathAt(t); }

bool VehicleMotion::StoppedAt(double t) const { return vehicle_.stops && t >= stopBegin_ && t <= stopEnd_; }
