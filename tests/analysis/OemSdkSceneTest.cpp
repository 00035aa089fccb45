// End to end through the analysis instance: a rendered traffic scene fed as UYVY frames through
// OemSdk_ProcessFrame, with the scene's mask stored as the validated active mask, yields the incident messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "OemSdkTestSupport.h"
#include "foundation/ManualTimeSource.h"
#include "SceneHost.h"
#include "scenegen/SceneDescription.h"
#include "scenegen/SceneGenerator.h"

namespace {

constexpr int kFps = 5;

// The demo's scene: two approaching lanes; one vehicle stops on lane 1 for 40 s once the 60 s init period is
// over, two pass on lane 2.
TEST(OemSdkScene, StoppedVehicleGivesOneIncidentBeginAndEnd) {
  SceneDescription scene;
  std::string error;
  ASSERT_TRUE(ParseScene(ReadSceneFixture(CURBWARDEN_FIXTURES, "demo_stop.scene"), &scene, &error)) << error;
  SceneGenerator generator(scene);
  ASSERT_EQ(1u, generator.Stops().size());
  const StopTruth& stop = generator.Stops()[0];

  TempRoot root;
  ManualTimeSource clock(generator.FrameEpochNs(0));
  ScopedClock scopedClock(&clock);
  SetUpPackageDirs("curbwarden", kHostDevice);
  InstallSceneMask(scene, kHostDevice);

  SentMessages().clear();
  OemSdkContext* instance = nullptr;
  ASSERT_EQ(0, OemSdk_Init(kHostDevice, kSceneFrameWidth, kSceneFrameHeight, 422, 10, CaptureMessage, &instance));
  OemSdk_SetPreset(instance, "Gate", 2);
  ASSERT_EQ(0, OemSdk_SetImageInfo(instance, generator.Stamp(0).c_str()));
  std::vector<XmlTree> config = [] {
    std::vector<XmlTree> found;
    for (const std::string& text : SentMessages())
      if (MessageKind(text) == "Mask") found.push_back(ParseXml(text));
    return found;
  }();
  ASSERT_EQ(1u, config.size());
  EXPECT_STREQ("False", config[0]->GetChild(0)->GetChildByName("Global")->GetAttributeStringRef("Error"))
      << "the scene's validated mask is used";

  std::vector<uint8_t> uyvy;
  int beginFrame = -1, endFrame = -1;
  std::vector<XmlTree> begins, ends;
  for (int frame = 0; frame < generator.FrameCount(); ++frame) {
    SentMessages().clear();
    generator.RenderUyvy(frame, &uyvy);
    ASSERT_EQ(0, OemSdk_ProcessFrame(instance, uyvy.data(), generator.Stamp(frame).c_str(), 0.5f, 0.5f, -1.0f,
                                     -1.0f, -1.0f, -1.0f, 0, 0, 0, 0));
    clock.AdvanceMs(1000 / kFps);
    for (const std::string& text : SentMessages()) {
      if (MessageKind(text) != "Incident") continue;
      XmlTree message = ParseXml(text);
      const std::string event = message->GetChild(0)->GetAttributeStringRef("Event");
      if (event == "begin") {
        if (beginFrame < 0) beginFrame = frame;
        begins.push_back(std::move(message));
      } else {
        if (endFrame < 0) endFrame = frame;
        ends.push_back(std::move(message));
      }
    }
  }
  SentMessages().clear();
  OemSdk_Free(instance);

  ASSERT_EQ(1u, begins.size());
  ASSERT_EQ(1u, ends.size());
  IXML_Node* begin = begins[0]->GetChild(0);
  IXML_Node* end = ends[0]->GetChild(0);
  EXPECT_STREQ("ParkingViolation", begin->GetAttributeStringRef("type"));
  EXPECT_EQ(1, begin->GetAttributeInt("LaneId"));
  EXPECT_STREQ("Gate", begin->GetAttributeStringRef("PtzPreset"));
  EXPECT_EQ(generator.Stamp(beginFrame), begin->GetAttributeStringRef("timestampStart"));
  EXPECT_EQ(generator.Stamp(endFrame - 1), end->GetAttributeStringRef("timestampEnd"));
  EXPECT_STREQ(begin->GetAttributeStringRef("timestampEvt"), end->GetAttributeStringRef("timestampEvt"));
  // Begins once the 20 s lane threshold has passed, ends after the vehicle has left.
  EXPECT_GE(beginFrame - stop.stopFrame, kFps * 20);
  EXPECT_LE(beginFrame - stop.stopFrame, kFps * 26);
  EXPECT_GT(endFrame, stop.leaveFrame);
  // Its point lies on the vehicle.
  const int x = begin->GetAttributeInt("x");
  const int y = begin->GetAttributeInt("y");
  EXPECT_GE(y, stop.box.top);
  EXPECT_LE(y, stop.box.bottom);
  EXPECT_GE(x, stop.box.left);
  EXPECT_LE(x, stop.box.right);
  int width = 0, height = 0, colour = -1;
  ASSERT_TRUE(DecodeBase64Jpeg(begin->GetAttributeStringRef("Base64JPEGImage"), &width, &height, &colour));
  EXPECT_EQ(kSceneFrameWidth, width);
  EXPECT_EQ(kSceneFrameHeight, height);
  std::printf("[ scene    ] stop frames %d..%d, Incident begin at frame %d, end at frame %d, point (%d,%d)\n",
              stop.stopFrame, stop.leaveFrame, beginFrame, endFrame, x, y);
}

}  // namespace
