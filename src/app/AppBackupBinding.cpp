#include "app/AppBackupBinding.h"

#include <string>
#include <vector>

#include "camera/PTZPresetManager.h"
#include "core/BackupManager.h"
#include "core/ConfigBackup.h"
#include "core/DeviceID.h"
#include "core/EventManager.h"
#include "core/IPModuleManager.h"
#include "core/MaskAndTuningBackup.h"
#include "core/VexoDevice.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "messaging/VnxReply.h"

// What the mask-and-tuning hooks need, taken from the device object and the preset manager.
class AppBackupBinding::Device : public BackupDevice {
 public:
  Device(VexoDevice* device, PTZPresetManager* presets) : device_(device), presets_(presets) {}

  std::string GetDeviceName() override { return device_->GetDeviceID()->GetName(); }
  // The latest "Config" of the analysis, kept by the identity from start on.
  std::string GetDefaultConfig() override { return device_->GetDeviceID()->GetSdkConfig(); }
  bool HasActivatedPresets() override { return presets_ != nullptr && presets_->IsActivated(); }
  std::vector<int> QueryPresets() override {
    std::vector<int> numbers;
    std::vector<PTZPreset> presets;
    if (presets_ != nullptr) presets_->QueryPresets(presets);
    for (const PTZPreset& preset : presets) numbers.push_back(preset.number);
    return numbers;
  }
  int GetCurrentPreset() override { return presets_ != nullptr ? presets_->GetCurrentPresetNumber() : 0; }
  void RequestCurrentImage(const char* reason) override {
    if (!Closed()) device_->RequestCurrentImage(reason);
  }
  bool AnalysisRuns() override { return device_->GetIPModuleManager()->HasInstance(); }
  // Once the program's stop has answered the backups, the one under way makes nothing: it need not wait for the
  // analysis, which no longer runs once frames stop.
  void StopImageProcessing(bool wait) override {
    device_->GetIPModuleManager()->Hold(AnalysisHold::kBackup, wait && !Closed());
  }
  void StartImageProcessing() override { device_->GetIPModuleManager()->Release(AnalysisHold::kBackup); }
  void NotifyEvent(const char* name, IXML_Node* node, int mode) override {
    device_->GetEventManager()->NotifyEvent(name, node, mode);
  }
  void NotifyRequester(const std::string& requester, IXML_Node* node) override {
    // A copy goes: the element stays the callback's.
    SendVnxReply(GetDeviceName().c_str(), requester.c_str(), ImportXMLNode(node->XmlToStringRef()));
  }
  void EndProcess(const char* reason) override { device_->EndProcess(reason); }
  void SetManager(BackupManager* manager) { manager_ = manager; }

 private:
  bool Closed() { return manager_ != nullptr && manager_->GetService().Closed(); }

  VexoDevice* device_;
  PTZPresetManager* presets_;
  BackupManager* manager_ = nullptr;
};

AppBackupBinding::AppBackupBinding(const AppBackupBindingParams& params)
    : device_(std::make_unique<Device>(params.device, params.presets)),
      configSource_(std::make_unique<BackUpSourceConfig>(*params.configuration)),
      maskSource_(std::make_unique<BackUpSourceMaskAndTuning>(*device_)),
      callback_(std::make_unique<BackupManagerOperationCallBack>(*device_)),
      maskRestore_(std::make_unique<OnBackUpRestoreMaskAndTuning>(*device_)),
      configRestore_(std::make_unique<OnBackUpRestoreConfigOperation>(*params.configuration)) {}

AppBackupBinding::~AppBackupBinding() = default;

void AppBackupBinding::Attach(BackupManager& manager) {
  device_->SetManager(&manager);
  manager.AddSource(configSource_.get());
  manager.AddSource(maskSource_.get());
  manager.AddCallback(callback_.get());
  manager.AddRestoreOperation(maskRestore_.get());
  manager.AddRestoreOperation(configRestore_.get());
  // Before anything reads those folders: the masks are listed to clients by name.
  manager.RemoveRestoreLeftovers();
}
