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

// The demo's scene: two approaching lanes; a textured vehicle stops on lane 1 for 40 s once the 60 s init period is
// over, two pass on lane 2. Played twice as the demo plays it, the second pass with new looks for the textured
// vehicles (a look seen standing there before is not a stop), each pass gives one incident begin and end.
TEST(OemSdkScene, StoppedVehicleGivesOneIncidentBeginAndEndInEveryPass) {
  SceneDescription scene;
  std::string error;
  ASSERT_TRUE(ParseScene(ReadSceneFixture(CURBWARDEN_FIXTURES, "demo_stop.scene"), &scene, &error)) << error;
  SceneGenerator generator(scene);
  ASSERT_EQ(1u, generator.Stops().size());
  const StopTruth& stop = generator.Stops()[0];
  SceneDescription relooked = scene;
  relooked.looks = 1;
  SceneGenerator second(relooked);
  const SceneGenerator* passes[] = {&generator, &second};
  const int count = generator.FrameCount();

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
  // Frames counted from the first pass's start, as the platform's position runs on over the passes.
  std::vector<int> beginFrames, endFrames;
  std::vector<XmlTree> begins, ends;
  for (int pass = 0; pass < 2; ++pass) {
    for (int frame = 0; frame < count; ++frame) {
      const int position = pass * count + frame;
      SentMessages().clear();
      passes[pass]->RenderUyvy(frame, &uyvy);
      ASSERT_EQ(0, OemSdk_ProcessFrame(instance, uyvy.data(), generator.Stamp(position).c_str(), 0.5f, 0.5f, -1.0f,
                                       -1.0f, -1.0f, -1.0f, 0, 0, 0, 0));
      clock.AdvanceMs(1000 / kFps);
      for (const std::string& text : SentMessages()) {
        if (MessageKind(text) != "Incident") continue;
        XmlTree message = ParseXml(text);
        const std::string event = message->GetChild(0)->GetAttributeStringRef("Event");
        (event == "begin" ? beginFrames : endFrames).push_back(position);
        (event == "begin" ? begins : ends).push_back(std::move(message));
      }
    }
  }
  SentMessages().clear();
  OemSdk_Free(instance);

  ASSERT_EQ(2u, begins.size());
  ASSERT_EQ(2u, ends.size());
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE("pass " + std::to_string(pass + 1));
    const int beginFrame = beginFrames[pass] - pass * count;
    const int endFrame = endFrames[pass] - pass * count;
    IXML_Node* begin = begins[pass]->GetChild(0);
    IXML_Node* end = ends[pass]->GetChild(0);
    EXPECT_STREQ("ParkingViolation", begin->GetAttributeStringRef("type"));
    EXPECT_EQ(1, begin->GetAttributeInt("LaneId"));
    EXPECT_STREQ("Gate", begin->GetAttributeStringRef("PtzPreset"));
    EXPECT_EQ(generator.Stamp(beginFrames[pass]), begin->GetAttributeStringRef("timestampStart"));
    EXPECT_EQ(generator.Stamp(endFrames[pass] - 1), end->GetAttributeStringRef("timestampEnd"));
    EXPECT_STREQ(begin->GetAttributeStringRef("timestampEvt"), end->GetAttributeStringRef("timestampEvt"));
    // Begins once the 20 s lane threshold has passed, ends after the vehicle has left, within its pass.
    EXPECT_GE(beginFrame - stop.stopFrame, kFps * 20);
    EXPECT_LE(beginFrame - stop.stopFrame, kFps * 26);
    EXPECT_GT(endFrame, stop.leaveFrame);
    EXPECT_LT(endFrame, count);
    // Its point lies on the vehicle, give or take one analysis pixel (two of the mask frame).
    const int x = begin->GetAttributeInt("x");
    const int y = begin->GetAttributeInt("y");
    EXPECT_GE(y, stop.box.top - 2);
    EXPECT_LE(y, stop.box.bottom + 2);
    EXPECT_GE(x, stop.box.left - 2);
    EXPECT_LE(x, stop.box.right + 2);
    int width = 0, height = 0, colour = -1;
    ASSERT_TRUE(DecodeBase64Jpeg(begin->GetAttributeStringRef("Base64JPEGImage"), &width, &height, &colour));
    EXPECT_EQ(kSceneFrameWidth, width);
    EXPECT_EQ(kSceneFrameHeight, height);
    std::printf("[ scene    ] pass %d: stop frames %d..%d, Incident begin at frame %d, end at frame %d, "
                "point (%d,%d)\n",
                pass + 1, stop.stopFrame, stop.leaveFrame, beginFrame, endFrame, x, y);
  }
}

}  // namespace
