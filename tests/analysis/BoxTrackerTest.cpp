#include "analysis/parking/BoxTracker.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "ParkingTestSupport.h"
#include "imaging/ICGrilleP.h"

using namespace parking_test;

namespace {

constexpr int kFrameRows = 60;
constexpr int kFrameCols = 80;
// Template corner (20, 30) in the frames: with a sampling step of 4 the search asks for image (96, 136).
constexpr int kRow = 20, kCol = 30;
constexpr int kImageRow = 4 * kRow + 16, kImageCol = 4 * kCol + 16;

enum Object { kTextured, kFlat, kInvertedWhenOlder, kGoneWhenOlder };

// Frames of a textured background with a 12 x 12 textured object; offsets[i] moves the object along the
// columns in the entry i steps back from the newest.
class DrawnFrames {
 public:
  DrawnFrames(const std::vector<int>& offsets, Object object) {
    for (size_t i = 0; i < offsets.size(); ++i) {
      ByteWindow frame(new ICFenetre<unsigned char>());
      frame->init(kFrameRows, kFrameCols);
      GreyNoise background(object == kGoneWhenOlder && i > 0 ? 70 + static_cast<uint32_t>(i) : 7);
      for (int r = 0; r < kFrameRows; ++r)
        for (int c = 0; c < kFrameCols; ++c)
          frame->GetRows()[r][c] = static_cast<unsigned char>(background.Next());
      if (!(object == kGoneWhenOlder && i > 0)) {
        GreyNoise texture(8);
        for (int r = 0; r < 12; ++r)
          for (int c = 0; c < 12; ++c) {
            int v = object == kFlat ? 100 : texture.Next();
            if (object == kInvertedWhenOlder && i > 0) v = 255 - v;
            frame->GetRows()[kRow + r][kCol + offsets[i] + c] = static_cast<unsigned char>(v);
          }
      }
      owned_.push_back(std::move(frame));
    }
    // Oldest first, as the detector keeps them.
    for (auto it = owned_.rbegin(); it != owned_.rend(); ++it) frames_.push_back(it->get());
  }
  const BoxTracker::FrameHistory* frames() const { return &frames_; }

 private:
  std::vector<ByteWindow> owned_;
  BoxTracker::FrameHistory frames_;
};

TrackingTuning Tracking(int step, int offset) { return TrackingTuning{60, 2, 10, step, offset}; }

}  // namespace

// One frame per second, stops of 1 s: the template comes from the newest frame and is followed through
// the 19 entries before it (missing entries leave the last search area in place).
TEST(BoxTrackerTest, SearchOnDrawnHistories) {
  ICGrilleP grid(1, 1, kFrameRows, kFrameCols);
  struct Case {
    const char* name;
    std::vector<int> offsets;  // newest first
    Object object;
    int offsetSuivi;
    int expected;
  };
  const Case cases[] = {
      // The template is re-cut at the found position - 6 while scores stand for a patch from position - 5:
      // it slides one pixel up and left per step, which the counts below include.
      {"arrived along a line: three moving steps until the template is lost", {0, -2, -4, -6, -8, -10}, kTextured,
       1, 3},
      {"standing still: five steps of the sliding template", {0, 0, 0, 0, 0, 0}, kTextured, 1, 5},
      {"went away and came back: crooked", {0, -4, -8, -4, 0}, kTextured, 1, BoxTracker::kCrookedPath},
      {"flat template", {0, 0, 0}, kFlat, 1, BoxTracker::kFlatTemplate},
      {"older frames show its negative: the track stops", {0, 0, 0}, kInvertedWhenOlder, 1, BoxTracker::kTooShort},
      {"not in the older frames: lost at once", {0, 0, 0}, kGoneWhenOlder, 1, BoxTracker::kTooShort},
      {"history entries too far apart for the span", {0, -2, -4}, kTextured, 40, BoxTracker::kTooShort},
  };
  for (const Case& c : cases) {
    DrawnFrames history(c.offsets, c.object);
    BoxTracker tracker(1, 3, Tracking(4, c.offsetSuivi), 1, 1, &grid, nullptr);
    tracker.setHistory(history.frames());
    EXPECT_EQ(tracker.search(kImageRow, kImageCol), c.expected) << c.name;
  }
}

TEST(BoxTrackerTest, SamplingStepDecidesOrSkipsTheSearch) {
  ICGrilleP grid(1, 1, kFrameRows, kFrameCols);
  DrawnFrames history({0, -2, -4, -6, -8, -10}, kTextured);
  const struct {
    const char* name;
    int step;
    bool withHistory;
    int expected;
  } cases[] = {
      {"no history: kept (least result + 1)", 4, false, 3},
      {"no history, any step", 3, false, 3},
      {"unsupported sampling step: dropped", 3, true, 0},
      {"sampling step 4 tracks", 4, true, 3},
  };
  for (const auto& c : cases) {
    BoxTracker tracker(1, 3, Tracking(c.step, 1), 1, 1, &grid, nullptr);
    tracker.setHistory(c.withHistory ? history.frames() : nullptr);
    EXPECT_EQ(tracker.search(kImageRow, kImageCol), c.expected) << c.name;
  }
}

// With a sampling step of 2 the first corner is tried from image (row - 8) / 2 + 4: the same frame corner
// as the step-4 case is reached from image (32, 52).
TEST(BoxTrackerTest, StepTwoFindsTheTrackFromTheFirstCorner) {
  ICGrilleP grid(1, 1, kFrameRows, kFrameCols);
  DrawnFrames history({0, -2, -4, -6, -8, -10}, kTextured);
  BoxTracker tracker(1, 3, Tracking(2, 1), 1, 1, &grid, nullptr);
  tracker.setHistory(history.frames());
  EXPECT_EQ(tracker.search(2 * (kRow - 4) + 8, 2 * (kCol - 4) + 8), 5);
}
