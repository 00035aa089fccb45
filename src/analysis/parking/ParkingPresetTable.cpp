/*
 * Expands a compact table of presets into full detection tunings, one per pair of camera type and
 * variant. Fill must run before Get, which only hands out pointers into the table and does not
 * fill it on demand.
 */
#include "analysis/parking/ParkingPresetTable.h"

#include <cstring>

#include "analysis/common/ProductName.h"

namespace {

// The rows are initialised by position, so the field order must match them; swapping two
// neighbouring flags would still compile and silently change presets.
struct PresetRow {
  int32_t timeOutInitSec;
  bool SuiviLent;
  bool saveHistorique;
  int32_t slOccultContinueSec;
  int32_t slOccultCumulSec;
  int32_t surfMinStopM2;
  int32_t slArretSec;
  bool useSuperpo;
  bool warningMgt;
  bool useStabFilter;
  int32_t slRefStab;
  bool useCongestion;
};

// Row = 3 x camera type + variant.
const PresetRow kRows[ParkingPresetTable::kCameraTypes * ParkingPresetTable::kVariants] = {
    {60, false, true, 5, 5, 2, 5, false, false, false, 40, true},
    {60, false, false, 10, 15, 1, 5, false, false, false, 40, true},
    {60, false, true, 10, 15, 1, 5, true, true, false, 1640, true},
    {60, true, true, 2, 5, 3, 5, false, false, true, 40, true},
    {60, true, true, 5, 10, 3, 5, false, false, false, 40, true},
    {60, false, true, 10, 15, 3, 5, true, true, false, 1640, true},
    {180, true, true, 2, 5, 2, 5, false, false, false, 40, false},
    {180, true, true, 5, 10, 1, 5, false, false, false, 40, false},
    {180, false, true, 10, 15, 1, 5, true, true, false, 1640, false},
    {60, false, false, 10, 15, 2, 5, false, false, true, 40, false},
    {60, false, false, 10, 15, 1, 3, false, true, false, 40, false},
    {60, false, false, 10, 15, 0, 3, true, true, false, 1640, false},
};

}  // namespace

ParkingPresetTable::ParkingPresetTable() : rows_() {}

ParkingPresetTable::~ParkingPresetTable() = default;

void ParkingPresetTable::Fill() {
  const bool curbwarden = std::strcmp(GetProductName(), "Curbwarden") == 0;
  for (int type = 0; type < kCameraTypes; ++type) {
    for (int variant = 0; variant < kVariants; ++variant) {
      // Type 2 with variant 1 gives row 7, the second of the 180-second rows. Get uses the same
      // formula.
      const int index = kVariants * type + variant;
      const PresetRow& preset = kRows[index];
      DetectionTuning& row = rows_[index];
      row.timeOutInitSec = preset.timeOutInitSec;
      row.SuiviLent = preset.SuiviLent;
      row.history.saveHistorique = preset.saveHistorique;
      StopTuning& stop = row.stop;
      stop.slOccultContinueSec = preset.slOccultContinueSec;
      stop.slOccultCumulSec = preset.slOccultCumulSec;
      stop.surfMinStopM2 = preset.surfMinStopM2;
      stop.slArretSec = preset.slArretSec;
      stop.useSuperpo = preset.useSuperpo;
      stop.warningMgt = preset.warningMgt;
      stop.useStabFilter = preset.useStabFilter;
      stop.slRefStab = preset.slRefStab;
      stop.useCongestion = preset.useCongestion;
      // From here on the values are common to all rows, except CorrRef.
      stop.slEcTypeRef = 10;
      stop.slEcTypeDet = 20;
      stop.CorrDet = 90;
      stop.useInterlace = true;
      stop.stabPeriodSec = 1800;
      // The product name must match exactly; a longer name that merely begins with it gets 70
      // throughout.
      stop.CorrRef = (curbwarden && type != 2) ? 60 : 70;
      row.unusedFlag1 = false;
      row.unusedFlag2 = false;
    }
  }
}

// Both arguments are checked separately because type 0 with variant 4 would otherwise land on a
// row of type 1. The pointer is valid as long as the table lives.
const DetectionTuning* ParkingPresetTable::Get(int cameraType, int variant) const {
  if (cameraType < 0 || cameraType >= kCameraTypes || variant < 0 || variant >= kVariants) return nullptr;
  return &rows_[kVariants * cameraType + variant];
}
