// How the process's heap grows with its threads: the number of malloc arenas the threads share, and freed heap
// pages handed back to the kernel. Process-wide; any thread (LimitArenas before threads start).
#pragma once

class ProcessMemory {
 public:
  // At most that many malloc arenas for all threads (each arena keeps its own free pages); true when taken
  // (a sanitizer's allocator ignores it).
  static bool LimitArenas(int arenas);
  // Gives the free pages of every arena back to the kernel; true when some were released.
  static bool ReleaseFreeHeap();
};
