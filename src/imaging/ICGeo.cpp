/*
 * Converts image rows and columns to road distances and sideways offsets from a calibration copied
 * at construction. Lengths are divided by the row minus the horizon row, so callers must keep off
 * that row, and they shrink in proportion as h nears the reference height. The free functions
 * create, copy and delete the object; an exception during creation or copying is logged and
 * becomes null.
 */
#include "imaging/ICGeo.h"

#include <cmath>
#include <new>

#include "imaging/SceneEventLog.h"

ICGeo::ICGeo(const GeoCalibration& record)
    : horizonRow_(record.horizonRow),
      distanceScale_(record.distanceScale),
      lateralScale_(record.lateralScale),
      height_(record.height),
      centreColumn_(record.centreColumn),
      lastRow_(record.lastRow),
      lastColumn_(record.lastColumn) {}

// With a scale of 1000 and the horizon at row 100, row 200 is at 1000 / 100 = 10. For h = 0.5 and
// a reference height of 1 the factor halves this to 5.
double ICGeo::DistanceLigne(int r, double h) {
  return distanceScale_ * HeightFactor(h) / (static_cast<double>(r) - horizonRow_);
}

double ICGeo::LargeurLigne(int r, int w, double h) {
  return static_cast<double>(w) * HeightFactor(h) / ((static_cast<double>(r) - horizonRow_) * lateralScale_);
}

// Positive when r1 is the row nearer the horizon, below it: with the same calibration, rows 150
// and 200 give 20 - 10 = 10.
double ICGeo::LongueurEntreLignes(int r1, int r2, double h) {
  return distanceScale_ * HeightFactor(h) *
         (1.0 / (static_cast<double>(r1) - horizonRow_) - 1.0 / (static_cast<double>(r2) - horizonRow_));
}

double ICGeo::DecalageLateral(int r, int c, double h) {
  // centreColumn_ is unsigned, so both columns become double first; otherwise a column left of the
  // centre would wrap.
  return (static_cast<double>(c) - static_cast<double>(centreColumn_)) * HeightFactor(h) /
         ((static_cast<double>(r) - horizonRow_) * lateralScale_);
}

double ICGeo::DistancePoints(int r1, int c1, int r2, int c2) {
  const double d1 = DistanceLigne(r1, 0.0);
  const double l1 = DecalageLateral(r1, c1, 0.0);
  const double d2 = DistanceLigne(r2, 0.0);
  const double l2 = DecalageLateral(r2, c2, 0.0);
  return std::sqrt((d1 - d2) * (d1 - d2) + (l1 - l2) * (l1 - l2));
}

int ICGeo::GetDerniereColonne() { return lastColumn_; }
int ICGeo::GetDerniereLigne() { return lastRow_; }
double ICGeo::GetHauteur() { return height_; }

double ICGeo::DistanceLigneSol(int r) const { return distanceScale_ / (static_cast<double>(r) - horizonRow_); }

double ICGeo::DecalageLateralSol(int r, int c) const {
  return ((static_cast<double>(c) - static_cast<double>(centreColumn_)) / (static_cast<double>(r) - horizonRow_)) /
         lateralScale_;
}

double ICGeo::DistancePointsCarre(int r1, int c1, int r2, int c2) const {
  const double dd = DistanceLigneSol(r1) - DistanceLigneSol(r2);
  const double dl = DecalageLateralSol(r1, c1) - DecalageLateralSol(r2, c2);
  return dd * dd + dl * dl;
}

GeoCalibration ICGeo::Record() const {
  return GeoCalibration{horizonRow_, distanceScale_, lateralScale_, height_, centreColumn_, lastRow_, lastColumn_};
}

ICGeo* CGEO_CreateGeoC(GeoCalibration record) {
  try {
    return new ICGeo(record);
  } catch (...) {
    SceneEventLog::Scene(SceneEventLog::kFatalException, "CGeo.CGEO_CreateGeoC");
    return nullptr;
  }
}

ICGeo* CMASQUE_DuplicateGeoC(CGeo* geo) {
  if (geo == nullptr) return nullptr;
  try {
    // A CGeo that is not an ICGeo gives null, since its calibration cannot be copied from here.
    const ICGeo* source = dynamic_cast<const ICGeo*>(geo);
    if (source == nullptr) return nullptr;
    return new ICGeo(*source);
  } catch (...) {
    SceneEventLog::Scene(SceneEventLog::kFatalException, "CGeo.CMASQUE_DuplicateGeoC");
    return nullptr;
  }
}

int CGEO_CloseGeoC(CGeo* geo) {
  delete geo;
  return 0;
}
