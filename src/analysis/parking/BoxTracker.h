// BoxTracker: checks a newly confirmed stop by following a small template of it back through older
// sampled frames; the result is the count of moving steps along a straight path, or a negative code.
#pragma once

#include <memory>
#include <vector>

#include "imaging/ICFenetre.h"
#include "imaging/ImagePoint.h"

class CGrilleP;
class CGrilleM;
struct TrackingTuning;

class BoxTracker {
 public:
  // Sampled frames of the lane, oldest first (newest last); not owned.
  using FrameHistory = std::vector<CFenetre<unsigned char>*>;

  static constexpr int kTemplateSize = 12;
  static constexpr int kSearchSize = 36;
  static constexpr int kAreaSize = kSearchSize + kTemplateSize;

  // Result codes besides a count of moving steps.
  static constexpr int kFlatTemplate = -1;
  static constexpr int kAmbiguousTemplate = -2;
  static constexpr int kCrookedPath = -3;
  static constexpr int kTooShort = -4;

  BoxTracker(int cameraNumber, int laneId, const TrackingTuning& tuning, int slArretSec, int frameRate,
             CGrilleP* pixelGrid, CGrilleM* metricGrid);
  ~BoxTracker();
  BoxTracker(const BoxTracker&) = delete;
  BoxTracker& operator=(const BoxTracker&) = delete;

  // The frames to search in until the next call (null: none). 1.
  int setHistory(const FrameHistory* history);
  void reset() {}
  // Verifies the stop at an image position; without a history the stop is kept (minimum result + 1).
  int search(int row, int col);

  int getMinResult() const { return minResult_; }

 private:
  struct TrackPoint {
    ImagePoint absolute;
    ImagePoint map;
    float correlation;
    float stepLength;
    bool moving;
  };

  int track();
  void loadWindows(int index, int baseIndex);
  // The accepted or best map position around the search centre; false when there is none.
  bool searchSpiral(ImagePoint* found);
  // Entry index from the newest (0 = newest), null when the history is shorter.
  CFenetre<unsigned char>* entry(int index) const;

  float minCorrelation_;
  float minDeviation_;
  int k_;
  int step_;
  int minResult_;
  int seconds_;
  int frameRate_;
  int frameRows_;
  int frameCols_;
  std::unique_ptr<ICFenetre<Fixed_t>> template_;
  std::unique_ptr<ICFenetre<Fixed_t>> area_;
  std::unique_ptr<ICFenetre<Fixed_t>> map_;
  const FrameHistory* history_ = nullptr;
  ImagePoint start_{0, 0};
  ImagePoint displacement_{0, 0};
  std::vector<TrackPoint> track_;
};
