// How the process's heap grows with its threads: the number of malloc arenas the threads share, large blocks
// mapped apart, and freed heap pages handed back to the kernel. Process-wide; any thread (LimitArenas and
// MapLargeBlocks before threads start).
#pragma once

#include <cstddef>

class ProcessMemory {
 public:
  // At most that many malloc arenas for all threads (each arena keeps its own free pages); true when taken
  // (a sanitizer's allocator ignores it).
  static bool LimitArenas(int arenas);
  // Blocks of at least bytes are mapped apart and go back to the kernel as soon as they are freed, whatever was
  // freed before (the allocator would otherwise raise that threshold to the largest block freed, up to 32 MiB,
  // and keep such blocks in its arenas); true when taken (a sanitizer's allocator ignores it).
  static bool MapLargeBlocks(size_t bytes);
  // Gives the free pages of every arena back to the kernel; true when some were released.
  static bool ReleaseFreeHeap();
};
