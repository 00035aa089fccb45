// A recorded traffic scene replayed through SequenceCamera into the analysis faster than real time: the
// stopped vehicle's incident begins and ends as it does when the frames come straight from the generator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../analysis/OemSdkTestSupport.h"
#include "SequenceTestUtil.h"
#include "foundation/ManualTimeSource.h"
#include "SceneHost.h"
#include "scenegen/SceneDescription.h"
#include "scenegen/SceneGenerator.h"
#include "sequence/SequenceCamera.h"

namespace {

// Records every frame of the scene: UYVY raw records (kind 0), or grey frames compressed to JPEG.
std::string Record(const SceneGenerator& generator, const std::string& path, bool jpeg) {
  SystemDateTime t0 = generator.FrameDateTime(0);
  CFileRec* rec = FILEREC_API_Create(path.c_str(), &t0);
  EXPECT_NE(rec, nullptr);
  if (jpeg) FILEREC_API_SetFileInfo(rec, 0, 3, "SCENEGEN");
  std::vector<uint8_t> pixels;
  for (int frame = 0; frame < generator.FrameCount(); ++frame) {
    if (jpeg) {
      generator.RenderGrey(frame, &pixels);
    } else {
      generator.RenderUyvy(frame, &pixels);
    }
    // One byte per pixel for grey, two for UYVY. The copy below takes its size from the image, so
    // the rendered buffer must hold at least image->length bytes.
    VN_OBJET2* image = AllocateImage(kSceneFrameHeight, kSceneFrameWidth, jpeg ? 1 : 2, 0);
    std::memcpy(ObjetData(image), pixels.data(), image->length);
    SystemDateTime t = generator.FrameDateTime(frame);
    // The frame index is stored as the frame counter, and images are written from 0 without gaps,
    // so a replayed image can be matched to the generator's frame by number.
    EXPECT_EQ(FILEREC_API_OpenImageOffset(rec, frame, &t), 1);
    EXPECT_EQ(FILEREC_API_WriteAndCompressImage(rec, image, jpeg ? 2 : 1), 1);
    EXPECT_EQ(FILEREC_API_CloseImageOffset(rec), 1);
    FreeObjet(&image);
  }
  EXPECT_EQ(FILEREC_API_Close(rec), 1);
  return path;
}

// The counts and the first frames are kept apart: a repeated begin or end raises its count but
// leaves the first frame in place. A frame of -1 means the event was not seen.
struct Replay {
  int begins = 0;
  int ends = 0;
  int beginFrame = -1;
  int endFrame = -1;
};

// Runs one recording through a fresh analysis instance and collects its incident events. Time
// moves only when the loop advances the manual clock, so nothing waits for real time.
Replay Play(const SceneGenerator& generator, const std::string& path, ManualTimeSource* clock) {
  Replay result;
  // Set before the camera is built, and again for each recording, because the previous replay
  // leaves the shared clock at the end of the scene.
  clock->SetRealtimeNs(generator.FrameEpochNs(1));
  SequenceCamera camera(5.0f, path.c_str());
  EXPECT_EQ(camera.GetWidth(), kSceneFrameWidth);
  EXPECT_EQ(camera.GetHeight(), kSceneFrameHeight);
  const int format = camera.IsColour() ? 422 : 1;
  SentMessages().clear();
  OemSdkContext* instance = nullptr;
  EXPECT_EQ(0, OemSdk_Init(kHostDevice, camera.GetWidth(), camera.GetHeight(), format, 10, CaptureMessage, &instance));
  if (instance == nullptr) return result;
  OemSdk_SetPreset(instance, "Gate", 2);
  OemSdk_SetImageInfo(instance, generator.Stamp(1).c_str());
  // Images 1 to N-1, one period of the manual clock per frame.
  for (int played = 1; played < generator.FrameCount(); ++played) {
    // Leaving the loop rather than the function still frees the instance and releases the camera.
    if (camera.HasNewFrame() != 1) {
      ADD_FAILURE() << "no frame at " << played;
      break;
    }
    const int frame = camera.CurrentImage();
    EXPECT_EQ(frame, played);
    // Emptied before each frame so that whatever is found afterwards was sent while this frame was
    // processed.
    SentMessages().clear();
    // The stamp follows the image number the camera reports, not the loop counter, so the analysis
    // sees the recorded time.
    EXPECT_EQ(0, OemSdk_ProcessFrame(instance, camera.GetFrame(), generator.Stamp(frame).c_str(), 0.5f, 0.5f, -1.0f,
                                     -1.0f, -1.0f, -1.0f, 0, 0, 0, 0));
    for (const std::string& text : SentMessages()) {
      if (MessageKind(text) != "Incident") continue;
      XmlTree message = ParseXml(text);
      const std::string event = message->GetChild(0)->GetAttributeStringRef("Event");
      if (event == "begin") {
        if (result.beginFrame < 0) result.beginFrame = frame;
        ++result.begins;
      } else {
        // Any event other than "begin" counts as an end.
        if (result.endFrame < 0) result.endFrame = frame;
        ++result.ends;
      }
    }
    clock->AdvanceMs(camera.PeriodMs());
  }
  // Messages sent while the instance is freed are not counted, so an incident still open after the
  // last frame leaves ends at 0.
  SentMessages().clear();
  OemSdk_Free(instance);
  camera.Release();
  return result;
}

}  // namespace

TEST(SequenceReplay, ARecordedStopGivesTheSameIncidentAsTheLiveScene) {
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

  for (bool jpeg : {false, true}) {
    SCOPED_TRACE(jpeg ? "JPEG records" : "raw UYVY records");
    const std::string path = Record(generator, root.Path() + (jpeg ? "/scene-jpeg.seq" : "/scene-raw.seq"), jpeg);
    const Replay replay = Play(generator, path, &clock);
    EXPECT_EQ(replay.begins, 1);
    EXPECT_EQ(replay.ends, 1);
    // At 5 frames a second the begin must come 20 to 26 seconds after the stop, which is 100 to
    // 130 frames: a stop at frame 50 allows 150 to 180.
    EXPECT_GE(replay.beginFrame - stop.stopFrame, 5 * 20);
    EXPECT_LE(replay.beginFrame - stop.stopFrame, 5 * 26);
    EXPECT_GT(replay.endFrame, stop.leaveFrame);
    std::printf("[ replay   ] %s: stop frames %d..%d, Incident begin at frame %d, end at frame %d\n",
                jpeg ? "jpeg" : "raw", stop.stopFrame, stop.leaveFrame, replay.beginFrame, replay.endFrame);
  }
}
