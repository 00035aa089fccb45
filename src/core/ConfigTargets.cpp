#include "core/ConfigTargets.h"

#include <strings.h>

#include "core/DeviceID.h"

#include <atomic>
#include <map>
#include <mutex>


namespace {

// Keeps the PTZ values until the preset manager registers.
class StandInPtz : public PtzConfigTarget {
 public:
  float GetPanTolerance() override { return pan_; }
  float GetTiltTolerance() override { return tilt_; }
  int GetZoomTolerance() override { return zoom_; }
  void SetPanTolerance(float value) override { pan_ = value; }
  void SetTiltTolerance(float value) override { tilt_ = value; }
  void SetZoomTolerance(int value) override { zoom_ = value; }
  bool GetOutOfPresetAsFailsafe() override { return outOfPreset_; }
  void SetOutOfPresetAsFailsafe(bool on) override { outOfPreset_ = on; }

 private:
  // Each value is read and written by itself, so atomics suffice; pan and tilt are not updated
  // together as a pair.
  std::atomic<float> pan_{1.0f};
  std::atomic<float> tilt_{1.0f};
  std::atomic<int> zoom_{1};
  std::atomic<bool> outOfPreset_{true};
};

// Remembers the enabled flag and mark per key name. Any name is accepted, and a null key shares
// the entry of the empty name.
class StandInPlatformEvents : public PlatformEventConfigTarget {
 public:
  bool GetKeyEnabled(const char* key) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // operator[] creates a missing entry, so even a first read adds the key with its defaults,
    // disabled and mark 1. That insertion is why the getters need the lock as much as the setters.
    return keys_[Key(key)].enabled;
  }
  void SetKeyEnabled(const char* key, bool on) override {
    std::lock_guard<std::mutex> lock(mutex_);
    keys_[Key(key)].enabled = on;
  }
  int GetKeyType(const char* key) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return keys_[Key(key)].mark;
  }
  void SetKeyType(const char* key, int mark) override {
    std::lock_guard<std::mutex> lock(mutex_);
    keys_[Key(key)].mark = mark;
  }
  void Redeclare() override {}

 private:
  struct KeyState {
    bool enabled = false;
    int mark = 1;
  };
  static std::string Key(const char* key) { return key ? key : ""; }
  std::mutex mutex_;
  std::map<std::string, KeyState> keys_;
};

class StandInViewAreas : public ViewAreaConfigTarget {
 public:
  std::vector<std::string> GetEnabledViewAreaNames() override { return {}; }
};

// Holds no Tags, so every update reports that the Tag does not exist.
class StandInStatusTriggers : public StatusTriggerTarget {
 public:
  bool UpdateTagTrigger(const char*, int, int, int) override { return false; }
};

// Keeps the data-push settings and one settings record per created channel.
class StandInDataPush : public DataPushConfigTarget {
 public:
  // Returns a copy made under the lock, so the caller never sees a half-written record.
  DataPushSettings GetSettings() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_;
  }
  void SetSettings(const DataPushSettings& settings) override {
    std::lock_guard<std::mutex> lock(mutex_);
    settings_ = settings;
  }
  void CreateChannels() override {
    std::lock_guard<std::mutex> lock(mutex_);
    // SetSettings alone does not alter the number of channels; the new count takes effect here.
    // Existing records keep their settings, a smaller count drops the last ones, and a negative
    // count is taken as 0 because the cast would turn it into a huge size.
    channels_.resize(static_cast<size_t>(settings_.nbOfChannel > 0 ? settings_.nbOfChannel : 0));
  }
  int GetChannelCount() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(channels_.size());
  }
  bool GetChannelSettings(int n, DataPushChannelSettings* settings) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Channels count from 1 while the vector counts from 0: with 4 channels, n = 4 reads index 3,
    // and 0 or 5 returns false with *settings untouched.
    if (n < 1 || n > static_cast<int>(channels_.size())) return false;
    *settings = channels_[static_cast<size_t>(n - 1)];
    return true;
  }
  bool SetChannelSettings(int n, const DataPushChannelSettings& settings) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (n < 1 || n > static_cast<int>(channels_.size())) return false;
    channels_[static_cast<size_t>(n - 1)] = settings;
    return true;
  }
  void MarkRestartPending() override {}
  void Restart() override {}

 private:
  std::mutex mutex_;
  DataPushSettings settings_;
  std::vector<DataPushChannelSettings> channels_;
};

// The record is copied whole under the lock in both directions. To change one field, a caller
// reads, edits and writes back, and the lock does not span those steps.
class StandInBackup : public BackupConfigTarget {
 public:
  BackupSettings GetBackupSettings() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_;
  }
  void SetBackupSettings(const BackupSettings& settings) override {
    std::lock_guard<std::mutex> lock(mutex_);
    settings_ = settings;
  }

 private:
  std::mutex mutex_;
  BackupSettings settings_;
};

class StandInIncidents : public IncidentConfigTarget {
 public:
  int GetFifoSize() override { return size_; }
  void SetFifoSize(int size) override { size_ = size; }

 private:
  std::atomic<int> size_{100};
};

}  // namespace

struct ConfigTargets::StandIns {
  StandInPtz ptz;
  StandInPlatformEvents events;
  StandInViewAreas viewAreas;
  StandInStatusTriggers statusTriggers;
  StandInDataPush dataPush;
  StandInBackup backup;
  StandInIncidents incidents;
};

ConfigTargets::ConfigTargets() : standIns_(std::make_unique<StandIns>()) {}
// Defaulted here rather than in the header because unique_ptr needs the complete StandIns type to
// delete it.
ConfigTargets::~ConfigTargets() = default;

// Also fills the NAND and SD entries of the trigger sources, or clears them for null; the CPU and
// RAM entries are left alone. SetTriggerSources replaces all four, so when it is called later with
// those two unset, the entries made here are lost.
void ConfigTargets::SetDeviceID(DeviceID* identity) {
  identity_ = identity;
  triggerSources_.nandOccupation = identity ? &identity->GetNandSource() : nullptr;
  triggerSources_.sdOccupation = identity ? &identity->GetSdSource() : nullptr;
}

// A registered target is not owned and must stay alive until it is replaced or set back to null.
PtzConfigTarget& ConfigTargets::Ptz() { return ptz_ ? *ptz_ : standIns_->ptz; }
PlatformEventConfigTarget& ConfigTargets::PlatformEvents() { return events_ ? *events_ : standIns_->events; }
ViewAreaConfigTarget& ConfigTargets::ViewAreas() { return viewAreas_ ? *viewAreas_ : standIns_->viewAreas; }
StatusTriggerTarget& ConfigTargets::StatusTriggers() {
  return statusTriggers_ ? *statusTriggers_ : standIns_->statusTriggers;
}
DataPushConfigTarget& ConfigTargets::DataPush() { return dataPush_ ? *dataPush_ : standIns_->dataPush; }
BackupConfigTarget& ConfigTargets::Backup() { return backup_ ? *backup_ : standIns_->backup; }
IncidentConfigTarget& ConfigTargets::Incidents() { return incidents_ ? *incidents_ : standIns_->incidents; }
