/*
 * Thin wrappers over glibc's mallopt and malloc_trim; sizes above INT32_MAX are refused because
 * mallopt takes an int.
 */
#include "foundation/ProcessMemory.h"

#include <malloc.h>

#include <cstdint>

bool ProcessMemory::LimitArenas(int arenas) { return arenas > 0 && mallopt(M_ARENA_MAX, arenas) == 1; }

bool ProcessMemory::MapLargeBlocks(size_t bytes) {
  return bytes > 0 && bytes <= static_cast<size_t>(INT32_MAX) && mallopt(M_MMAP_THRESHOLD, static_cast<int>(bytes)) == 1;
}

bool ProcessMemory::ReleaseFreeHeap() { return malloc_trim(0) == 1; }
