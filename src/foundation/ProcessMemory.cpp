#include "foundation/ProcessMemory.h"

#include <malloc.h>

bool ProcessMemory::LimitArenas(int arenas) { return arenas > 0 && mallopt(M_ARENA_MAX, arenas) == 1; }

bool ProcessMemory::ReleaseFreeHeap() { return malloc_trim(0) == 1; }
