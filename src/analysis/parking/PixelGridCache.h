// PixelGridCache: the regular pixel grids of one analyzer, one per sampling step and frame size, shared by its
// lanes. A grid depends on nothing else, so it is built once when the analyzer is built, not once per lane.
// Capture thread only.
#pragma once

#include <memory>
#include <vector>

class CGrilleP;

class PixelGridCache {
 public:
  // The grid of that step over height x width (mask frame pixels); null when it cannot be made. The cache
  // keeps every grid it made for its own life.
  std::shared_ptr<CGrilleP> Get(int step, int height, int width);

 private:
  struct Entry {
    int step;
    int height;
    int width;
    std::shared_ptr<CGrilleP> grid;
  };
  std::vector<Entry> entries_;
};

// A grid of its own for a lane without a cache; null when it cannot be made.
std::shared_ptr<CGrilleP> MakePixelGrid(int step, int height, int width);
