// The device's status answer: one status Tag per name, kept for the process's life (first triggers stay), refreshed
// and appended to a caller's element by BuildStatusXml. Callers hold Lock() from the build until they have unlinked
// the tags again (StatusTagsLink does both); the setters and BuildStatusXml take no lock themselves.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

class CpuLoadMonitor;
class FailsafeManager;
class IVnxDevice;
class IXML_Node;
class MemoryMonitor;
class VexoStatusManager;

// Adds status Tags of another part (PTZ presets, view areas) to an answer, with the manager's setters.
class IStatusTagContributor {
 public:
  virtual ~IStatusTagContributor() = default;
  // Called with the manager's lock held; appends what it sets to parent.
  virtual void AddStatusTags(VexoStatusManager& manager, IXML_Node* parent) = 0;
};

// The data push's buffer and certificate figures.
struct VnxDataPushStatus {
  bool dataLoss = false;
  bool emptyChannel = false;
  bool bufferSizeIssue = false;
  bool secureCloudChannel = false;
  bool certificateAvailable = false;
  std::string certificateExpiryDate;
  int certificateRemainingDays = 0;
};

class IVnxDataPushStatus {
 public:
  virtual ~IVnxDataPushStatus() = default;
  virtual VnxDataPushStatus GetDataPushStatus() = 0;
};

// Where the figures come from; null members give 0 (and the default thresholds).
struct VexoStatusSources {
  IVnxDevice* device = nullptr;
  CpuLoadMonitor* cpu = nullptr;
  MemoryMonitor* memory = nullptr;
  FailsafeManager* failsafe = nullptr;  // null: FailsafeManager::GetInstance()
};

class VexoStatusManager {
 public:
  explicit VexoStatusManager(const VexoStatusSources& sources);
  virtual ~VexoStatusManager();
  VexoStatusManager(const VexoStatusManager&) = delete;
  VexoStatusManager& operator=(const VexoStatusManager&) = delete;

  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }

  // Set the value of the named Tag, creating it (with the trigger) the first time; the Tag stays the map's.
  // REQUIRES: Lock() held.
  IXML_Node* SetStatusString(const char* name, const char* value, int category, int op, const char* trigger);
  IXML_Node* SetStatusInt(const char* name, int value, int category, int op, int trigger);
  IXML_Node* SetStatusFloat(const char* name, float value, int category, int op, float trigger);
  // Created "true"/"false", later set "1"/"0".
  IXML_Node* SetStatusBool(const char* name, bool value, int category, int op, bool trigger);
  // Rewrites the first trigger of the named Tag under the lock; false when there is none.
  bool UpdateTagTrigger(const char* name, int category, int op, int value);
  // The Tag of that name or null. REQUIRES: Lock() held.
  IXML_Node* Find(const char* name);

  // Refreshes every status and appends the Tags to parent, in the answer's order. REQUIRES: Lock() held, and parent
  // unlinked from them (RemoveChilds) before it is refilled or destroyed.
  void BuildStatusXml(IXML_Node* parent);

  // Contributors are asked in registration order (PTZ presets, then view areas); not owned.
  void AddContributor(IStatusTagContributor* contributor);
  void SetDataPushStatus(IVnxDataPushStatus* source);

 private:
  struct NameLess {
    bool operator()(const std::string& a, const std::string& b) const { return a < b; }
  };
  IXML_Node* Stored(const char* name, IXML_Node* created);

  VexoStatusSources sources_;
  std::recursive_mutex mutex_;  // UpdateTagTrigger may be called by a holder of Lock()
  std::map<std::string, IXML_Node*, NameLess> tags_;
  std::mutex extrasLock_;
  std::vector<IStatusTagContributor*> contributors_;  // GUARDED_BY(extrasLock_)
  IVnxDataPushStatus* dataPush_ = nullptr;            // GUARDED_BY(extrasLock_)
};

// Holds the manager's lock and the tags linked under parent for one scope; the tags are unlinked (never freed
// with parent) and the lock released when it ends.
class StatusTagsLink {
 public:
  StatusTagsLink(VexoStatusManager& manager, IXML_Node* parent);
  ~StatusTagsLink();
  StatusTagsLink(const StatusTagsLink&) = delete;
  StatusTagsLink& operator=(const StatusTagsLink&) = delete;

 private:
  VexoStatusManager& manager_;
  IXML_Node* parent_;
};
