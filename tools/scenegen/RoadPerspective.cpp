#include "scenegen/RoadPerspective.h"

#include "scenegen/SceneDescription.h"

// The centre column is the one the system's calibration uses: half the mask width.
RoadPerspective::RoadPerspective(const SceneDescription& scene)
    : horizon_(scene.horizonRow),
      distanceScale_(scene.distanceScale),
      lateralScale_(scene.lateralScale),
      centre_(kSceneMaskWidth / 2) {}
