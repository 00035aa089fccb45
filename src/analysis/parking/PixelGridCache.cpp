/*
 * Looks a pixel grid up by step and frame size, building it on first request and closing it with
 * its last shared owner.
 */
#include "analysis/parking/PixelGridCache.h"

#include "imaging/ICGrilleP.h"

std::shared_ptr<CGrilleP> MakePixelGrid(int step, int height, int width) {
  CGrilleP* grid = CGRILLEP_CreateGrilleC(step, step, height, width);
  if (grid == nullptr) return nullptr;
  return std::shared_ptr<CGrilleP>(grid, [](CGrilleP* g) { CGRILLEP_CloseGrilleC(g); });
}

std::shared_ptr<CGrilleP> PixelGridCache::Get(int step, int height, int width) {
  for (const Entry& entry : entries_) {
    if (entry.step == step && entry.height == height && entry.width == width) return entry.grid;
  }
  std::shared_ptr<CGrilleP> grid = MakePixelGrid(step, height, width);
  // A failed creation is not stored, so the next request tries again.
  if (grid) entries_.push_back(Entry{step, height, width, grid});
  return grid;
}
