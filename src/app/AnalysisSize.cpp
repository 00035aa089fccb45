/*
 * Scales a view's dimensions to the analysis frame size with integer arithmetic.
 */
#include "app/AnalysisSize.h"

#include <cstdint>

namespace {
int RoundUpTo16(int value) { return (value + 15) / 16 * 16; }
}  // namespace

AnalysisSize ComputeAnalysisSize(int viewWidth, int viewHeight) {
  AnalysisSize size;
  if (viewWidth <= 0) {
    size.width = 320;
    size.height = 0;
  } else if (viewHeight < viewWidth) {
    size.width = 320;
    size.height = static_cast<int>(static_cast<int64_t>(viewHeight) * 320 / viewWidth);
  } else {
    size.height = 320;
    size.width = static_cast<int>(static_cast<int64_t>(viewWidth) * 320 / viewHeight);
  }
  // A 1080 x 1920 view arrives here with width 180 and leaves with 192; height stays 320.
  size.width = RoundUpTo16(size.width);
  return size;
}
