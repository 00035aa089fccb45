// The twelve built-in detection presets, four camera types by three variants, from which the tuning
// takes everything that the operator's keys do not set. Lives only while a tuning is read.
#pragma once

#include "analysis/parking/ParkingTuning.h"

class ParkingPresetTable {
 public:
  static constexpr int kCameraTypes = 4;
  static constexpr int kVariants = 3;

  ParkingPresetTable();
  ~ParkingPresetTable();
  ParkingPresetTable(const ParkingPresetTable&) = delete;
  ParkingPresetTable& operator=(const ParkingPresetTable&) = delete;

  // Fills every row (camera types 0..3 in turn); the reference correlation depends on the product name.
  void Fill();
  // Row 3 x cameraType + variant; null outside the table.
  const DetectionTuning* Get(int cameraType, int variant) const;

 private:
  DetectionTuning rows_[kCameraTypes * kVariants];
};
