#include "messaging/VexoStatusManager.h"

#include "core/AlarmRule.h"
#include "core/CpuLoadMonitor.h"
#include "core/FailsafeManager.h"
#include "core/MemoryMonitor.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "messaging/IVnxDevice.h"
#include "messaging/IVnxHub.h"
#include "messaging/StatusTags.h"

namespace {

constexpr int kDefaultCpuThreshold = 80;
constexpr int kDefaultMemoryThreshold = 90;

int FirstIntRule(IAlarmSource& source, int fallback) {
  const AlarmRule* rule = source.GetRule(0);
  return rule != nullptr && rule->kind == ALARM_VALUE_INT ? rule->value.i : fallback;
}

void Append(IXML_Node* parent, IXML_Node* tag) {
  if (parent != nullptr && tag != nullptr) parent->AddChild(tag);
}

}  // namespace

VexoStatusManager::VexoStatusManager(const VexoStatusSources& sources) : sources_(sources) {}

VexoStatusManager::~VexoStatusManager() {
  for (auto& entry : tags_) DeleteXMLNode(entry.second);
}

IXML_Node* VexoStatusManager::Find(const char* name) {
  auto found = tags_.find(name);
  return found == tags_.end() ? nullptr : found->second;
}

IXML_Node* VexoStatusManager::Stored(const char* name, IXML_Node* created) {
  if (created != nullptr) tags_[name] = created;
  return created;
}

IXML_Node* VexoStatusManager::SetStatusString(const char* name, const char* value, int category, int op,
                                              const char* trigger) {
  IXML_Node* tag = Find(name);
  if (tag == nullptr) return Stored(name, CreateStringTag(name, value, category, op, trigger));
  SetTagStringValue(tag, value);
  return tag;
}

IXML_Node* VexoStatusManager::SetStatusInt(const char* name, int value, int category, int op, int trigger) {
  IXML_Node* tag = Find(name);
  if (tag == nullptr) return Stored(name, CreateIntTag(name, value, category, op, trigger));
  SetTagIntValue(tag, value);
  return tag;
}

IXML_Node* VexoStatusManager::SetStatusFloat(const char* name, float value, int category, int op, float trigger) {
  IXML_Node* tag = Find(name);
  if (tag == nullptr) return Stored(name, CreateFloatTag(name, value, category, op, trigger));
  SetTagFloatValue(tag, value);
  return tag;
}

IXML_Node* VexoStatusManager::SetStatusBool(const char* name, bool value, int category, int op, bool trigger) {
  IXML_Node* tag = Find(name);
  if (tag == nullptr) return Stored(name, CreateBoolTag(name, value, category, op, trigger));
  SetTagIntValue(tag, value ? 1 : 0);
  return tag;
}

bool VexoStatusManager::UpdateTagTrigger(const char* name, int category, int op, int value) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  IXML_Node* tag = Find(name);
  if (tag == nullptr) return false;
  UpdateTagTriggerInt(tag, category, op, value);
  return true;
}

void VexoStatusManager::AddContributor(IStatusTagContributor* contributor) {
  if (contributor == nullptr) return;
  std::lock_guard<std::mutex> guard(extrasLock_);
  contributors_.push_back(contributor);
}

void VexoStatusManager::SetDataPushStatus(IVnxDataPushStatus* source) {
  std::lock_guard<std::mutex> guard(extrasLock_);
  dataPush_ = source;
}

void VexoStatusManager::BuildStatusXml(IXML_Node* parent) {
  IVnxDevice* device = sources_.device;
  FailsafeManager* failsafe = sources_.failsafe != nullptr ? sources_.failsafe : FailsafeManager::GetInstance();
  const int failsafeMask = failsafe != nullptr ? failsafe->GetFailsafeMask() : 0;

  Append(parent, SetStatusBool("CameraInactiveError", device != nullptr && device->IsImageInactive(), ALARM_ERROR,
                               ALARM_EQUAL, true));
  Append(parent, SetStatusBool("CameraInit", (failsafeMask & FAILSAFE_INITIALIZING) != 0, ALARM_WARNING, ALARM_EQUAL,
                               true));

  int cpuLoad = 0;
  int cpuMax = 0;
  int cpuThreshold = kDefaultCpuThreshold;
  if (sources_.cpu != nullptr) {
    cpuLoad = sources_.cpu->AverageValid();
    cpuMax = sources_.cpu->GetBlockMax();
    cpuThreshold = FirstIntRule(sources_.cpu->GetAlarmSource(), kDefaultCpuThreshold);
  }
  Append(parent, SetStatusInt("CPU Load %", cpuLoad, ALARM_WARNING, ALARM_GREATERTHAN, cpuThreshold));
  Append(parent, SetStatusInt("CPU Max %", cpuMax, 0, 0, 0));

  long total = 0;
  long available = 0;
  if (device != nullptr) device->GetRamKB(&total, &available);
  // An unknown RAM size reads 0 % rather than dividing by zero.
  const int ramPercent =
      total > 0 ? static_cast<int>(static_cast<double>(total - available) * 100.0 / static_cast<double>(total)) : 0;
  const int memoryThreshold = sources_.memory != nullptr
                                  ? FirstIntRule(sources_.memory->GetAlarmSource(), kDefaultMemoryThreshold)
                                  : kDefaultMemoryThreshold;
  Append(parent, SetStatusInt("RAM occupation %", ramPercent, ALARM_WARNING, ALARM_GREATERTHAN, memoryThreshold));

  VnxStorageStatus storage = device != nullptr ? device->GetStorageStatus() : VnxStorageStatus();
  Append(parent, SetStatusInt("NAND occupation %", storage.nandPercent, ALARM_WARNING, ALARM_GREATERTHAN,
                              storage.nandThreshold));
  Append(parent,
         SetStatusInt("SD occupation %", storage.sdPercent, ALARM_WARNING, ALARM_GREATERTHAN, storage.sdThreshold));
  Append(parent, SetStatusString("SD filesystem", storage.sdFileSystem.c_str(), ALARM_ERROR, ALARM_EQUAL, "vfat"));

  IVnxHub* hub = GetVnxHub();
  Append(parent, SetStatusInt("NbVideoClip", hub != nullptr ? hub->CountVideoClips() : 0, 0, 0, 0));
  Append(parent, SetStatusInt("NbLive", device != nullptr ? device->GetLiveCount() : 0, 0, 0, 0));
  Append(parent, SetStatusFloat("Fps", device != nullptr ? device->CurrentFps() : 0.0f, 0, 0, 0.0f));
  Append(parent,
         SetStatusInt("UpTimeHardwareSec", device != nullptr ? device->GetHardwareUptimeSec() : 0, 0, 0, 0));
  Append(parent, SetStatusInt("Failsafe", failsafeMask, ALARM_WARNING, ALARM_GREATERTHAN, 0));
  Append(parent,
         SetStatusString("LightMode", device != nullptr && device->IsNight() ? "Night" : "Day", 0, 0, ""));
  Append(parent, SetStatusBool("HttpNotificationError", hub != nullptr && hub->HasFailingSubscriber(), 0, 0, false));

  std::vector<IStatusTagContributor*> contributors;
  IVnxDataPushStatus* dataPush = nullptr;
  {
    std::lock_guard<std::mutex> guard(extrasLock_);
    contributors = contributors_;
    dataPush = dataPush_;
  }
  for (IStatusTagContributor* contributor : contributors) contributor->AddStatusTags(*this, parent);

  VnxDataPushStatus push = dataPush != nullptr ? dataPush->GetDataPushStatus() : VnxDataPushStatus();
  Append(parent, SetStatusBool("PushDataLoss", push.dataLoss, ALARM_ERROR, ALARM_EQUAL, true));
  Append(parent, SetStatusBool("PushEmptyChannel", push.emptyChannel, 0, 0, false));
  Append(parent, SetStatusBool("PushBufferSizeIssue", push.bufferSizeIssue, ALARM_WARNING, ALARM_EQUAL, true));
  if (push.secureCloudChannel) {
    Append(parent, SetStatusBool("SSL certificate available", push.certificateAvailable, 0, 0, false));
    Append(parent, SetStatusString("SSL certificate expiration date", push.certificateExpiryDate.c_str(), 0, 0, ""));
    const char* remaining = "SSL certificate remaining days";
    IXML_Node* tag = Find(remaining);
    if (tag == nullptr) {
      tag = Stored(remaining, CreateIntTag(remaining, push.certificateRemainingDays, ALARM_ERROR, ALARM_LESSTHANEQUAL,
                                           0));
      if (tag != nullptr) AddTagTriggerInt(tag, ALARM_WARNING, ALARM_LESSTHAN, 180);
    } else {
      SetTagIntValue(tag, push.certificateRemainingDays);
    }
    Append(parent, tag);
  }
}

StatusTagsLink::StatusTagsLink(VexoStatusManager& manager, IXML_Node* parent) : manager_(manager), parent_(parent) {
  manager_.Lock();
  manager_.BuildStatusXml(parent_);
}

StatusTagsLink::~StatusTagsLink() {
  if (parent_ != nullptr) parent_->RemoveChilds();
  manager_.Unlock();
}
