// Road-calibration arithmetic for the detection module: the mask's three calibration axes become a road
// projection, and a projection becomes the calibration record of the scene geometry.
#pragma once

#include "imaging/ICGeo.h"

struct Dai2Config;

// Field order is part of the interface.
struct RoadProjection {
  double horizonRow;
  double distanceScale;
  double widthSlope;
  double unitFactor;  // always 1.0
};

// 1 with the projection filled from the three axes (VuroH1, VuroH2, VuroV); 0 when the record does not hold
// exactly three axes or they allow no projection (the fields set before the failing step stay).
int ProjectGeometry(const Dai2Config* config, RoadProjection* projection);

// Fills the calibration: the four doubles as given, centre column width / 2, last row height - 1,
// last column width - 1.
void MakeGeoRecord(int height, int width, double horizonRow, double distanceScale, double widthSlope,
                   double unitFactor, GeoCalibration* record);
