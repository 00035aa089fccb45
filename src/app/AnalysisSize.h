// The frame size asked from the platform and given to the analysis: the longer side of the view becomes 320,
// the other is scaled with integer division, and the width is rounded up to a multiple of 16.
#pragma once

struct AnalysisSize {
  int width = 0;
  int height = 0;
};

// A view width of 0 gives 320 x 0 (no analysis can be created from it).
AnalysisSize ComputeAnalysisSize(int viewWidth, int viewHeight);
