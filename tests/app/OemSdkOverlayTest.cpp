// The stream overlay as the analysis drives it: each frame the instance hands the overlay client its own live texts
// and configuration, and the simulated platform's overlay service receives a picture with the lanes of the
// analysis's mask outlined (an overlay fed nothing it can read submits an empty picture or none). Here rather than
// with the analysis's tests: those also run under ThreadSanitizer, which cannot see GLib's own synchronisation.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "AnalysisPeer.h"
#include "CameraPlatformSupport.h"
#include "TempRoot.h"
#include "WaitFor.h"
#include "analysis/host/OEM_SDK.h"
#include "vuro/PlatformBus.h"

namespace {

bool Drawn(const OverlayService::Submission& submission) {
  return std::any_of(submission.pixels.begin(), submission.pixels.end(), [](uint8_t b) { return b != 0; });
}

TEST(OemSdkOverlay, TheAnalysisOutlinesItsLanesOnTheStreamOverlay) {
  TempRoot root;
  std::unique_ptr<vuro::Platform> platform = camera_test::StartPlatformFor("00408C123456", false, true);
  ASSERT_TRUE(platform);
  ASSERT_NE(platform->Bus(), nullptr) << "no private bus";
  OverlayService& service = platform->Bus()->Overlay();
  service.SetStreams({{1, "h264", "640x352", 0, false}});
  {
    OemSdkDevice device;
    device.drawOsd = [] { return true; };
    AnalysisPeer peer("00408C123456", device);
    ASSERT_TRUE(peer.Started());
    EXPECT_TRUE(WaitFor([&] {
      peer.Run();
      const std::vector<OverlayService::Submission> submitted = service.Submissions();
      return std::any_of(submitted.begin(), submitted.end(), Drawn);
    })) << service.Submissions().size() << " pictures submitted, none with a lane";
    peer.Free();  // closes the overlay client before the bus goes
  }
  platform->Stop();
}

}  // namespace
