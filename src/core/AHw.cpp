/*
 * Turns text from the kernel's /proc files into RAM figures in KB and CPU time counters. A
 * hardware class gets its available RAM either from a direct lookup through ReadProcValue or from
 * the RamEstimate calculation, which needs both meminfo and zoneinfo. The files are opened anew on
 * each call, so the lasting state is the singletons with their smoothing windows and HwVuro's
 * release text. Failed reads travel as -1, which Smooth keeps out of the mean.
 */
#include "core/AHw.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "foundation/Env.h"

namespace {

std::string Proc(const char* name) { return Env::KernelPath(std::string("/proc/") + name); }

// strtol skips leading blanks and stops at the first character after the digits, so "  1234 kB"
// gives 1234; text without a number gives 0. The clamp keeps a larger counter within int where
// long is wider.
int ReadLong(const char* text) {
  long value = std::strtol(text, nullptr, 10);
  return static_cast<int>(std::min<long>(std::max<long>(value, -2147483647L), 2147483647L));
}

// Release 3.10 gives true, 3.14 and 4.1 give false. A release that cannot be parsed comes back as
// 0.0 and so selects the estimate too.
bool EstimateKernel(const std::string& release) {
  int major = 0, minor = 0;
  GetKernelVersion(&major, &minor, release.empty() ? nullptr : release.c_str());
  return !(major > 3 || (major == 3 && minor >= 14));
}

// One object per class T, made at the first call, so callers of the same GetInstance share one
// smoothing window.
template <typename T>
T* Instance() {
  static T* instance = new T();  // never destroyed: read until the process ends
  return instance;
}

}  // namespace

int AHw::Smooth(int sample) {
  if (sample <= 0) {
    if (window_.empty()) return sample;
  } else if (window_.empty()) {
    // Filling every place keeps the divisor fixed from the start: after a first 100, a sample of
    // 200 gives (4 * 100 + 200) * 0.2 = 120.
    window_.assign(kWindow, sample);
    return sample;
  } else {
    window_.pop_front();
    window_.push_back(sample);
  }
  // The factor 0.2 stands for 1 / kWindow, so the two must change together.
  float sum = 0;
  for (int value : window_) sum += static_cast<float>(value);
  return static_cast<int>(sum * 0.2f);
}

int AHw::RamEstimate::Compute() {
  if (!activeKey || !inactiveKey || !reclaimableKey) return -1;
  std::ifstream meminfo(Proc("meminfo"));
  if (!meminfo) return -1;
  std::string line;
  while (std::getline(meminfo, line)) {
    // A name must stand at the start of the line and carries its colon, so "Active:" does not pick
    // up "Active(file):".
    const struct {
      const char* key;
      int* value;
    } keys[] = {{"MemFree:", &freeKB}, {activeKey, &activeKB}, {inactiveKey, &inactiveKB}, {reclaimableKey, &slabKB}};
    for (const auto& k : keys) {
      if (line.compare(0, std::strlen(k.key), k.key) == 0) *k.value = ReadLong(line.c_str() + std::strlen(k.key));
    }
  }
  std::ifstream zoneinfo(Proc("zoneinfo"));
  if (!zoneinfo) return -1;
  bool inZone = false;
  int watermark = -1;
  // Other zones have watermarks of their own, so lines are skipped until one names the zone; the
  // first line from there on with the watermark name counts.
  while (std::getline(zoneinfo, line)) {
    if (!inZone) {
      inZone = line.find(zone) != std::string::npos;
      if (!inZone) continue;
    }
    size_t at = line.find(watermarkKey);
    if (at != std::string::npos) {
      watermark = ReadLong(line.c_str() + at + std::strlen(watermarkKey));
      break;
    }
  }
  if (watermark < 0 || freeKB < 0 || activeKB < 0 || inactiveKB < 0 || slabKB < 0) return -1;
  // The kernel counts watermarks in pages; the factor takes a page as 4 KB.
  lowKB = watermark * 4;
  // The kernel's own rule: free memory above the low watermark, plus the page cache and the reclaimable slab
  // that can be freed without going below it.
  const long long pagecache = static_cast<long long>(activeKB) + inactiveKB;
  // With 10000 free, a low mark of 2000, a page cache of 10000 and a slab of 3000: 8000, plus
  // 10000 - 2000, plus 3000 - 1500, gives 17500.
  long long available = static_cast<long long>(freeKB) - lowKB;
  available += pagecache - std::min(pagecache / 2, static_cast<long long>(lowKB));
  available += slabKB - std::min(static_cast<long long>(slabKB) / 2, static_cast<long long>(lowKB));
  if (available < 0) available = 0;
  return static_cast<int>(std::min(available, 2147483647LL));
}

HwVuro* HwVuro::GetInstance() { return Instance<HwVuro>(); }
HwVexo* HwVexo::GetInstance() { return Instance<HwVexo>(); }
HwVexoEdge* HwVexoEdge::GetInstance() { return Instance<HwVexoEdge>(); }
HwUnknown* HwUnknown::GetInstance() { return Instance<HwUnknown>(); }

AHw* GetHardware() { return HwVuro::GetInstance(); }

int HwVuro::GetRamAvailableKB() {
  if (!EstimateKernel(release_)) return ReadProcValue(Proc("meminfo").c_str(), "MemAvailable:");
  RamEstimate estimate{"Active(file):", "Inactive(file):", "SReclaimable:", "low", "Normal"};
  return estimate.Compute();
}

int HwVuro::GetRamTotalKB() { return ReadProcValue(Proc("meminfo").c_str(), "MemTotal:"); }
int HwVuro::GetCpuJiffies() { return GetSystemCpuJiffies(); }
int HwVuro::GetProcessJiffies() { return GetProcessCpuJiffies(static_cast<int>(getpid())); }

int HwVexo::GetRamAvailableKB() {
  RamEstimate estimate{"Active:", "Inactive:", "SReclaimable:", "low", "DMA"};
  return estimate.Compute();
}

int HwVexo::GetRamTotalKB() { return ReadProcValue(Proc("meminfo").c_str(), "MemTotal:"); }
int HwVexo::GetCpuJiffies() { return GetSystemCpuJiffies(); }
int HwVexo::GetProcessJiffies() { return GetSystemCpuJiffies(); }

// The inherited smoothed reading calls this override, as GetRamAvailableKB is virtual.
int HwVexoEdge::GetRamAvailableKB() {
  RamEstimate estimate{"Active(file):", "Inactive(file):", "SReclaimable:", "low", "Normal"};
  return estimate.Compute();
}

int ReadProcValue(const char* path, const char* key) {
  if (!path || !key || !*key) return -1;
  std::ifstream in(path);
  if (!in) return -1;
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > 255) line.resize(255);
    size_t at = line.find(key);
    if (at == std::string::npos) continue;
    int value = ReadLong(line.c_str() + at + std::strlen(key));
    // A parsed -1 would look like a failure to the caller, so the search goes on to a later line
    // with the key.
    if (value != -1) return value;
  }
  return -1;
}

void GetKernelVersion(int* major, int* minor, const char* release) {
  int a = 0, b = 0;
  struct utsname names;
  const char* text = release;
  if (!text && uname(&names) == 0) text = names.release;
  // Both numbers are reset together, so a text such as "4" with no minor gives 0, 0 and not 4, 0.
  if (!text || std::sscanf(text, "%d.%d", &a, &b) != 2) a = b = 0;
  if (major) *major = a;
  if (minor) *minor = b;
}

bool ReadFileSplit(const char* path, char separator, std::vector<std::string>* pieces) {
  if (!path || !pieces) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    // Pieces are appended to what the vector already holds. Two separators in a row give an empty
    // piece, which GetSystemCpuJiffies counts on.
    pieces->push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

int GetSystemCpuJiffies() {
  std::vector<std::string> fields;
  if (!ReadFileSplit(Proc("stat").c_str(), ' ', &fields) || fields.size() < 5) return -1;
  // The first line has two blanks after "cpu", so "cpu  10 5 30" splits into "cpu", "", "10", "5",
  // "30": user is piece 2, system piece 4, and the result is 40.
  return ReadLong(fields[2].c_str()) + ReadLong(fields[4].c_str());
}

int GetProcessCpuJiffies(int pid) {
  std::ifstream in(Proc((std::to_string(pid) + "/stat").c_str()));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold blanks and parentheses: the fields start after the last ')'.
  size_t close = text.rfind(')');
  if (!in.good() && text.empty()) return -1;
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 1));
  std::vector<std::string> fields;
  std::string field;
  while (rest >> field) fields.push_back(field);
  // After the name: state is field 2 of the whole line, utime 13 and stime 14.
  if (fields.size() < 13) return -1;
  // The list starts at the state field, so the indexes are 13 - 2 and 14 - 2.
  return ReadLong(fields[11].c_str()) + ReadLong(fields[12].c_str());
}
