/*
 * Checks that settings written through the camera's configuration targets arrive in the objects
 * that hold them, by writing on one side and reading on the other. The preset target works on one
 * manager instance, while the event key target is built with a null pointer and still reaches the
 * key table through static calls.
 */
#include <gtest/gtest.h>

#include "TempRoot.h"
#include "camera/CameraConfigTargets.h"
#include "camera/PTZPresetManager.h"
#include "camera/VuroEventManager.h"
#include "core/DeviceID.h"
#include "core/EventManager.h"
#include "core/FailsafeManager.h"
#include "foundation/PackagePaths.h"

namespace {

TEST(CameraConfigTargetsTest, ModulesReachTheLiveValues) {
  TempRoot root;
  SetUpPackageDirs("curbwarden", "00408CAABBCC");
  EventManager events;
  DeviceID identity;
  PTZPresetManager presets(&events, &identity, nullptr);
  PtzPresetConfigTarget ptz(&presets);
  ptz.SetPanTolerance(2.5f);
  ptz.SetTiltTolerance(0.5f);
  ptz.SetZoomTolerance(7);
  EXPECT_FLOAT_EQ(presets.GetTolerances().pan, 2.5f);
  EXPECT_FLOAT_EQ(ptz.GetTiltTolerance(), 0.5f);
  EXPECT_EQ(ptz.GetZoomTolerance(), 7);
  EXPECT_TRUE(ptz.GetOutOfPresetAsFailsafe());
  ptz.SetOutOfPresetAsFailsafe(false);
  EXPECT_FALSE(ptz.GetOutOfPresetAsFailsafe());

  VuroEventConfigTarget keys(nullptr);
  keys.SetKeyEnabled("LaneId", true);
  keys.SetKeyType("LaneId", 2);
  EXPECT_TRUE(VuroEventManager::GetKeyEnabled("LaneId"));
  EXPECT_EQ(keys.GetKeyType("LaneId"), 2);
  keys.SetKeyType("LaneId", 5);  // no such mark: unchanged
  EXPECT_EQ(keys.GetKeyType("LaneId"), 2);
  EXPECT_EQ(keys.GetKeyType("Unknown"), 0);
  keys.Redeclare();
  // The key table and the failsafe manager are process-wide, so values left here would carry over
  // into later tests of the same run.
  VuroEventManager::SetKeyEnabled("LaneId", false);
  VuroEventManager::SetKeyType("LaneId", "Data");
  FailsafeManager::GetInstance()->SetFailsafe(FAILSAFE_PTZ_PRESET, false);
}

}  // namespace
