/*
 * Fits a linear perspective to two cross-road axes and one along the road. Pixels per unit of
 * length grow linearly with the row below the horizon, which yields slope and horizon; the third
 * axis then fixes the distance scale.
 */
#include "analysis/parking/RoadProjection.h"

#include <cmath>

#include "analysis/parking/Dai2Config.h"

int ProjectGeometry(const Dai2Config* config, RoadProjection* projection) {
  if (config == nullptr || projection == nullptr) return 0;
  projection->unitFactor = 1.0;
  if (config->AxisCount != kDai2AxisCount) return 0;
  const Dai2Axis& h1 = config->Axes[0];
  const Dai2Axis& h2 = config->Axes[1];
  const Dai2Axis& v = config->Axes[2];

  // Single precision, as the calibration was always computed.
  const float yV1 = static_cast<float>(v.Top);
  const float yV2 = static_cast<float>(v.Bottom);
  if (yV1 == yV2) return 0;
  // Summed wider than int: the axes come from client masks.
  const float y1 = static_cast<float>(static_cast<double>(h1.Top) + h1.Bottom) * 0.5f;
  const float y2 = static_cast<float>(static_cast<double>(h2.Top) + h2.Bottom) * 0.5f;
  if (y1 == y2) return 0;
  const float l1 = static_cast<float>(h1.Length);
  const float l2 = static_cast<float>(h2.Length);
  if (l1 <= 0.0f || l2 <= 0.0f) return 0;
  const float w1 = std::fabs(static_cast<float>(h1.Right) - static_cast<float>(h1.Left));
  const float w2 = std::fabs(static_cast<float>(h2.Right) - static_cast<float>(h2.Left));
  if (w1 <= 0.0f || w2 <= 0.0f) return 0;
  // Example: 400 px for length 4 at row 500 and 100 px for length 4 at row 200 give 100 and 25 px
  // per unit, so k = 75 / 300 = 0.25 and the horizon row is 500 - 400 / (0.25 * 4) = 100.
  const float k = (w1 / l1 - w2 / l2) / (y1 - y2);
  // Equal densities mean no horizon, and the next division would be by zero.
  if (k == 0.0f) return 0;
  projection->widthSlope = k;
  const double y0 = static_cast<double>(y1) - static_cast<double>(w1) / (static_cast<double>(k) * l1);
  projection->horizonRow = y0;
  // An axis end on the horizon would give an infinite or zero scale: no usable calibration.
  if (y0 == yV2 || y0 == yV1) return 0;
  // With the horizon at 100, Top 200 and Bottom 500: -1/400 + 1/100 = 0.0075, so a Length of 30
  // gives a scale of 4000.
  const double inverseSum = 1.0 / (y0 - yV2) + 1.0 / (static_cast<double>(yV1) - y0);
  if (inverseSum == 0.0) return 0;
  const double scale = std::fabs(v.Length / inverseSum);
  if (!std::isfinite(scale) || scale == 0.0) return 0;
  projection->distanceScale = scale;
  return 1;
}

void MakeGeoRecord(int height, int width, double horizonRow, double distanceScale, double widthSlope,
                   double unitFactor, GeoCalibration* record) {
  if (record == nullptr) return;
  record->horizonRow = horizonRow;
  record->distanceScale = distanceScale;
  record->lateralScale = widthSlope;
  record->height = unitFactor;
  record->centreColumn = static_cast<unsigned int>(width / 2);
  record->lastRow = height - 1;
  record->lastColumn = width - 1;
}
