// The device's view of its hardware: available and total RAM (KB), a smoothed available RAM and CPU time
// counters, read from the kernel's /proc (Env::KernelPath). One subclass per hardware family; GetHardware() is the
// camera platform's (HwVuro). Values are -1 when a file or value is missing, -100 when the class has none.
// The smoothing window belongs to one thread (the main loop); the other operations keep no state.
#pragma once

#include <deque>
#include <string>
#include <vector>

class AHw {
 public:
  static constexpr int kNotSupported = -100;
  static constexpr int kWindow = 5;

  AHw() = default;
  virtual ~AHw() = default;
  AHw(const AHw&) = delete;
  AHw& operator=(const AHw&) = delete;

  virtual int GetRamAvailableKB() { return kNotSupported; }
  virtual int GetRamAvailableSmoothedKB() { return kNotSupported; }
  virtual int GetRamTotalKB() { return kNotSupported; }
  virtual int GetCpuJiffies() { return kNotSupported; }
  virtual int GetProcessJiffies() { return kNotSupported; }

  // Mean of the last five positive samples (the first fills the window); a sample of 0 or less is not taken
  // and the current mean is returned (the sample itself while the window is empty).
  int Smooth(int sample);

  // The available-RAM estimate of kernels without MemAvailable, from /proc/meminfo and /proc/zoneinfo.
  struct RamEstimate {
    const char* activeKey;
    const char* inactiveKey;
    const char* reclaimableKey;
    const char* watermarkKey;
    const char* zone;
    int freeKB = -1;
    int activeKB = -1;
    int inactiveKB = -1;
    int slabKB = -1;
    int lowKB = -1;
    // KB available without swapping, never below 0; -1 when a value is missing.
    int Compute();
  };

 private:
  std::deque<int> window_;
};

// Reads "MemAvailable:" on kernels 3.14 and later, else the estimate on zone "Normal"; the kernel release is
// uname's unless a test sets one.
class HwVuro : public AHw {
 public:
  static HwVuro* GetInstance();
  int GetRamAvailableKB() override;
  int GetRamAvailableSmoothedKB() override { return Smooth(GetRamAvailableKB()); }
  int GetRamTotalKB() override;
  int GetCpuJiffies() override;
  int GetProcessJiffies() override;
  // Empty restores uname's release.
  void SetKernelRelease(const std::string& release) { release_ = release; }

 private:
  std::string release_;
};

// The maker's own camera models: always the estimate ("Active:"/zone "DMA", or the file lists/zone "Normal").
class HwVexo : public AHw {
 public:
  static HwVexo* GetInstance();
  int GetRamAvailableKB() override;
  int GetRamAvailableSmoothedKB() override { return Smooth(GetRamAvailableKB()); }
  int GetRamTotalKB() override;
  int GetCpuJiffies() override;
  int GetProcessJiffies() override;
};

class HwVexoEdge : public HwVexo {
 public:
  static HwVexoEdge* GetInstance();
  int GetRamAvailableKB() override;
};

class HwUnknown : public AHw {
 public:
  static HwUnknown* GetInstance();
};

// The hardware of the running platform.
AHw* GetHardware();

// The number after key on the first line of the file that contains it (and whose number is not -1); -1 else.
int ReadProcValue(const char* path, const char* key);
// Major and minor of a release text ("%d.%d"); the running kernel's when release is null. 0, 0 on failure.
void GetKernelVersion(int* major, int* minor, const char* release = nullptr);
// The whole file split at every separator; false when it cannot be read.
bool ReadFileSplit(const char* path, char separator, std::vector<std::string>* pieces);
// User plus system time of the first "cpu" line of /proc/stat; -1 when unreadable.
int GetSystemCpuJiffies();
// utime plus stime of /proc/<pid>/stat, read after the command name; -1 when unreadable.
int GetProcessCpuJiffies(int pid);
