// Flat-road camera model in the mask frame: road distance and lateral offset (metres) to rows and columns.
// The same model the system's road calibration assumes, so the mask's axes describe exactly what is drawn.
#pragma once

struct SceneDescription;

class RoadPerspective {
 public:
  explicit RoadPerspective(const SceneDescription& scene);

  // Mask-frame row of road distance d (> 0).
  double RowOfDistance(double d) const { return horizon_ + distanceScale_ / d; }
  // Road distance of a mask-frame row below the horizon.
  double DistanceOfRow(double row) const { return distanceScale_ / (row - horizon_); }
  // Mask-frame column of lateral offset x at a mask-frame row.
  double ColumnAt(double row, double x) const { return centre_ + x * lateralScale_ * (row - horizon_); }
  // Lateral offset of a mask-frame column at a row below the horizon.
  double OffsetAt(double row, double column) const { return (column - centre_) / (lateralScale_ * (row - horizon_)); }
  double Horizon() const { return horizon_; }
  double Centre() const { return centre_; }

 private:
  double horizon_;
  double distanceScale_;
  double lateralScale_;
  double centre_;
};
