// The simulated camera's own video in a real browser, as a user of the demo opens it: the program on the demo's
// layout and scene, headless Chromium on the page the platform serves once the first incident has begun, and the
// lanes' outlines and the incident's timer on the screenshot.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "AppProcess.h"

namespace {

using app_test::kPython;
using app_test::ReadAll;
using app_test::RunToEnd;
using app_test::WaitUntil;

const std::string kColours = std::string(CURBWARDEN_SOURCE_DIR) + "/tests/app/picture_colours.py";

class CameraVideo : public app_test::DemoProgramTest {
 protected:
  // The port the platform names in "var/log/vuro/video.log"; 0 when it names none within the bound.
  int VideoPort() {
    const std::string at = "at http://127.0.0.1:";
    std::string log;
    WaitUntil(30, [&] { return (log = ReadAll(root_ + "/var/log/vuro/video.log")).find(at) != std::string::npos; });
    const size_t found = log.find(at);
    return found == std::string::npos ? 0 : std::atoi(log.c_str() + found + at.size());
  }

  // For each colour ("<red>,<green>,<blue>,<tolerance>"), the pixels of the screenshot near it in the box;
  // empty when the count fails.
  std::vector<int> Count(const std::string& shot, int left, int top, int right, int bottom,
                         const std::vector<std::string>& colours) {
    const std::string out = base_ + "/colours.out";
    std::vector<std::string> argv = {kPython, kColours, shot};
    for (int value : {left, top, right, bottom}) argv.push_back(std::to_string(value));
    argv.insert(argv.end(), colours.begin(), colours.end());
    if (RunToEnd(argv, "", out) != 0) return {};
    std::istringstream counts(ReadAll(out));
    std::vector<int> found;
    for (int count; counts >> count;) found.push_back(count);
    return found.size() == colours.size() ? found : std::vector<int>();
  }
};

// The demo's stream is 640 x 480 and its mask is drawn at that size, so the page's picture (at the page's top left
// corner) puts the overlays where the mask's coordinates say. The stopped vehicle's timer sits at about (294, 188)
// to (406, 296): a disc in the incidents' red (217, 27, 58) as far as its sector has grown (none in the first 5 s of
// each minute) and grey (180, 180, 180 at alpha 204 over the road: 165) for the rest, with its minutes and ring in
// black. The two lanes' outlines, in their outline's grey (210, 210, 210), run over the road's near part below it,
// where the scene's own road is much darker (at most 180) and no vehicle passes while the incident lasts.
TEST_F(CameraVideo, LaneOutlinesAndTheIncidentsTimerAreOnTheVideoInHeadlessChromium) {
  const std::string chromium = app_test::Chromium();
  ASSERT_FALSE(chromium.empty()) << "chromium is not installed (scripts/deps/app-tests.txt: make deps)";
  ASSERT_NO_FATAL_FAILURE(StartOnDemo());
  const int port = VideoPort();
  ASSERT_GT(port, 0) << ReadAll(root_ + "/var/log/vuro/video.log");
  const std::string shot = base_ + "/video.png";
  const std::vector<std::string> browse = app_test::ChromiumScreenshot(
      chromium, base_ + "/browser", 660, 560, 3000, shot, "http://127.0.0.1:" + std::to_string(port) + "/");
  // The first incident begins about 100 s into the scene, 25 s at the demo's pace; its timer shows until the
  // incident ends, about 85 s later.
  ASSERT_TRUE(WaitUntil(240, [&] {
    return LogText().find("Start of Incident;Type=[ParkingViolation]") != std::string::npos || !program_->Running();
  })) << program_->Output().substr(0, 2000);
  ASSERT_TRUE(program_->Running());
  std::vector<int> timer, lanes;
  auto seen = [&] { return timer.size() == 3 && timer[0] + timer[1] > 3000 && timer[2] > 400 && lanes[0] > 1000; };
  // A slow start may leave a screenshot before the first picture: a few tries, each a full page load.
  for (int attempt = 0; attempt < 3 && !seen(); ++attempt) {
    ASSERT_EQ(0, RunToEnd(browse, "", base_ + "/browser.out", base_)) << ReadAll(base_ + "/browser.out");
    timer = Count(shot, 290, 185, 410, 300, {"217,27,58,45", "165,165,165,14", "0,0,0,40"});
    lanes = Count(shot, 150, 330, 500, 470, {"210,210,210,25"});
    ASSERT_EQ(timer.size(), 3u);
    ASSERT_EQ(lanes.size(), 1u);
  }
  EXPECT_GT(timer[0] + timer[1], 3000) << "no timer disc on the video: red " << timer[0] << ", grey " << timer[1];
  EXPECT_GT(timer[2], 400) << "no timer minutes or ring on the video";
  EXPECT_GT(lanes[0], 1000) << "no lane outline on the video";
}

}  // namespace
