// Reads the kernel's load and memory figures from "/proc" (Env::KernelPath: the running kernel's own) and pokes the
// simulated platform's page cache (under the root prefix).
// Plain sampling with no state of its own: the monitors of the application core keep the histories.
#pragma once

#include <cstdint>

// Cumulative ticks of one "cpu" line of "/proc/stat".
struct CpuCounters {
  double user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0;
  // Every counter but idle.
  double Busy() const { return user + nice + system + iowait + irq + softirq; }
  double Total() const { return Busy() + idle; }
};

// The aggregate line and the first four processor lines (zero when the machine has fewer).
struct ProcStatSample {
  CpuCounters all;
  CpuCounters cpu[4];
};

// False when "/proc/stat" cannot be opened or its first line is no "cpu" line.
bool ReadProcStat(ProcStatSample* sample);

// Figures of "/proc/meminfo" in kilobytes; -1 for a figure that is missing.
struct MemInfoSample {
  int64_t memTotal = -1;
  int64_t memFree = -1;
  int64_t cached = -1;
};

// False when "/proc/meminfo" cannot be opened.
bool ReadMemInfo(MemInfoSample* sample);

// Asks the kernel to drop its page cache ("3" into "/proc/sys/vm/drop_caches" under the root prefix); nothing
// when it may not, and nothing without a root prefix (the host is never touched).
void DropCaches();

// Free memory of the "Normal" zone lying in blocks of order 8 or more, in order-8 block units, from
// "/proc/buddyinfo"; 0 when the file or the zone is missing.
int GetFreeLargeBlocks();

// The machine's RAM in megabytes (total RAM shifted right by 20 bits); 0 when the kernel does not say.
int TotalMemoryMB();
