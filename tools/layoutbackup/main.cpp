// layoutbackup <root> <device name> <UTC time YYYYMMDDhhmmss> <description>: makes in the root's manual backup
// folder the archive the program makes of that root at that time, by the program's own backup code: the masks and
// tuning files of the device's local data (no module file exists before the program's first start). It prints the
// archive's name; status 1 when it cannot be made, 2 for bad arguments. The demo's layout holds one, so that a
// restore can be tried on a fresh demo by a name known beforehand.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/BackupManager.h"
#include "core/DeviceID.h"
#include "core/MaskAndTuningBackup.h"
#include "foundation/Base64.h"
#include "foundation/Env.h"
#include "foundation/PackagePaths.h"
#include "foundation/SystemDateTime.h"

namespace {

constexpr char kAppName[] = "curbwarden";

// The kernel's clocks, the wall clock moved to the archive's time.
class ShiftedClock : public TimeSource {
 public:
  explicit ShiftedClock(int64_t wallNs) : shiftNs_(wallNs - Env::KernelClock().RealtimeNs()) {}
  int64_t RealtimeNs() override { return Env::KernelClock().RealtimeNs() + shiftNs_; }
  bool SetRealtimeNs(int64_t) override { return false; }
  int64_t MonotonicNs() override { return Env::KernelClock().MonotonicNs(); }
  int WaitUntil(pthread_cond_t* cond, pthread_mutex_t* mutex, int64_t deadlineNs) override {
    return Env::KernelClock().WaitUntil(cond, mutex, deadlineNs);
  }

 private:
  int64_t shiftNs_;
};

// A device with no presets and no analysis yet: the masks on storage are all there is to keep.
class LaidOutDevice : public BackupDevice {
 public:
  explicit LaidOutDevice(std::string name) : name_(std::move(name)) {}
  std::string GetDeviceName() override { return name_; }
  std::string GetDefaultConfig() override { return ""; }
  bool HasActivatedPresets() override { return false; }
  std::vector<int> QueryPresets() override { return {}; }
  int GetCurrentPreset() override { return 0; }
  void RequestCurrentImage(const char*) override {}
  void StopImageProcessing(bool) override {}
  void StartImageProcessing() override {}
  void NotifyEvent(const char*, IXML_Node*, int) override {}
  void NotifyRequester(const std::string&, IXML_Node*) override {}
  void EndProcess(const char*) override {}

 private:
  std::string name_;
};

// Seconds since 1970 of "YYYYMMDDhhmmss"; false when it is not such a time.
bool ParseStamp(const std::string& text, int64_t* seconds) {
  if (text.size() != 14 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  auto field = [&](size_t at, size_t length) { return std::atoi(text.substr(at, length).c_str()); };
  const int month = field(4, 2), day = field(6, 2), hour = field(8, 2), minute = field(10, 2), second = field(12, 2);
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return false;
  *seconds = DateTimeFieldsToSeconds(field(0, 4), month, day, hour, minute, second);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int64_t seconds = 0;
  if (argc != 5 || !ParseStamp(argv[3], &seconds)) {
    std::fprintf(stderr, "usage: %s <root> <device name> <UTC time YYYYMMDDhhmmss> <description>\n",
                 argc > 0 ? argv[0] : "layoutbackup");
    return 2;
  }
  Env::SetRootPrefix(argv[1]);
  ShiftedClock clock(seconds * 1000000000LL);
  Env::SetClock(&clock);
  SetAppName(kAppName);
  SetUpPackageDirs(kAppName, argv[2]);
  const std::string description = argv[4];
  std::unique_ptr<char[]> encoded(Base64::Encode(description.data(), description.size(), nullptr));

  LaidOutDevice device(argv[2]);
  BackUpSourceMaskAndTuning masks(device);
  std::string made;
  {
    BackupManager manager(std::string(GetPackageDir()) + "/" + GetBackUpSubdir(), GetEditionName(), argv[2],
                          GetAppShortName(), GetSoftwareVersion());
    manager.AddSource(&masks);
    BackUpOperationState state;
    std::unique_ptr<BackupData> backup = manager.CreateBackUpData(kBackupManual, encoded.get(), &state);
    if (backup == nullptr) {
      std::fprintf(stderr, "%s: no backup made: %s\n", argv[0], state.message.c_str());
    } else {
      made = backup->GetBaseName() + ".tar.gz";
    }
  }
  Env::SetClock(nullptr);
  if (made.empty()) return 1;
  std::printf("%s\n", made.c_str());
  return 0;
}
