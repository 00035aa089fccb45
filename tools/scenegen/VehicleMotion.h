// Timeline of one vehicle along its lane: cruise, brake to a stop, stand, accelerate away (or just cruise).
// Positions are exact functions of time, so any frame can be computed on its own.
#pragma once

#include "scenegen/SceneDescription.h"

class VehicleMotion {
 public:
  // entryDistance: road distance of the lane's entry end; approaching: the vehicle's distance decreases.
  VehicleMotion(const SceneVehicle& item, double entryDistance, bool approaching);

  // Road distance of the vehicle's centre at time t (seconds from the scene start).
  double CentreDistance(double t) const;
  // True while it stands still (both ends included).
  bool StoppedAt(double t) const;
  bool Stops() const { return vehicle_.stops; }
  // Stop interval in seconds; only meaningful when Stops().
  double StopBeginSec() const { return stopBegin_; }
  double StopEndSec() const { return stopEnd_; }

 private:
  // Distance travelled from the entry end at time t; negative before entry.
  double PathAt(double t) const;

  SceneVehicle vehicle_;
  double entryDistance_;
  double sign_;
  double stopPath_ = 0.0;
  double brakePath_ = 0.0;
  double brakeBegin_ = 0.0;
  double stopBegin_ = 0.0;
  double stopEnd_ = 0.0;
};
