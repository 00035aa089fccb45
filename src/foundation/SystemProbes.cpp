#include "foundation/SystemProbes.h"

#include <sys/sysinfo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/Env.h"

namespace {

// "cpuN user nice system idle iowait irq softirq ..." (further columns ignored).
bool ParseCpuLine(const char* line, CpuCounters* counters) {
  if (std::strncmp(line, "cpu", 3) != 0) return false;
  double v[7];
  if (std::sscanf(line, "%*s %lf %lf %lf %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]) != 7) {
    return false;
  }
  *counters = CpuCounters{v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
  return true;
}

// The number behind the colon of a "Name:   1234 kB" line.
int64_t FigureAfterColon(const char* line) {
  const char* colon = std::strchr(line, ':');
  return colon ? std::strtoll(colon + 1, nullptr, 10) : -1;
}

}  // namespace

bool ReadProcStat(ProcStatSample* sample) {
  FILE* file = std::fopen(Env::KernelPath("/proc/stat").c_str(), "r");
  if (file == nullptr) return false;
  *sample = ProcStatSample();
  char line[1024];
  bool ok = std::fgets(line, sizeof(line), file) != nullptr && std::strncmp(line, "cpu ", 4) == 0 &&
            ParseCpuLine(line, &sample->all);
  for (int i = 0; ok && i < 4 && std::fgets(line, sizeof(line), file) != nullptr; ++i) {
    if (!ParseCpuLine(line, &sample->cpu[i])) break;
  }
  std::fclose(file);
  return ok;
}

bool ReadMemInfo(MemInfoSample* sample) {
  FILE* file = std::fopen(Env::KernelPath("/proc/meminfo").c_str(), "r");
  if (file == nullptr) return false;
  *sample = MemInfoSample();
  char line[128];
  bool lineStart = true;
  while (std::fgets(line, sizeof(line), file) != nullptr) {
    // A line longer than the buffer comes in pieces: only the first piece names the figure.
    bool start = lineStart;
    lineStart = std::strchr(line, '\n') != nullptr;
    if (!start) continue;
    if (std::strncmp(line, "MemTotal:", 9) == 0) {
      sample->memTotal = FigureAfterColon(line);
    } else if (std::strncmp(line, "MemFree:", 8) == 0) {
      sample->memFree = FigureAfterColon(line);
    } else if (std::strncmp(line, "Cached:", 7) == 0) {
      sample->cached = FigureAfterColon(line);
    }
  }
  std::fclose(file);
  return true;
}

void DropCaches() {
  // Only the simulated platform's file under the root prefix: a PC's own caches are the host's business.
  if (Env::RootPrefix().empty()) return;
  FILE* file = std::fopen(Env::RootPath("/proc/sys/vm/drop_caches").c_str(), "w");
  if (file == nullptr) return;
  std::fputs("3\n", file);
  std::fclose(file);
}

int GetFreeLargeBlocks() {
  FILE* file = std::fopen(Env::KernelPath("/proc/buddyinfo").c_str(), "r");
  if (file == nullptr) return 0;
  char line[1024];
  int result = 0;
  // "Node 0, zone   Normal   c0 c1 ... c10": free block counts of orders 0 to 10.
  while (std::fgets(line, sizeof(line), file) != nullptr) {
    const char* zone = std::strstr(line, "Normal");
    if (zone == nullptr) continue;
    const char* p = zone + 6;
    long counts[11];
    int n = 0;
    for (; n < 11; ++n) {
      char* end;
      counts[n] = std::strtol(p, &end, 10);
      if (end == p) break;
      p = end;
    }
    for (; n < 11; ++n) counts[n] = 0;
    long sum = counts[8] + 2 * counts[9] + 4 * counts[10];
    result = sum > 0x7fffffffL ? 0x7fffffff : static_cast<int>(sum);
    break;
  }
  std::fclose(file);
  return result;
}

int TotalMemoryMB() {
  struct sysinfo info;
  if (sysinfo(&info) != 0) return 0;
  return static_cast<int>((static_cast<uint64_t>(info.totalram) * info.mem_unit) >> 20);
}
