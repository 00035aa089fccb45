// The device's status answer: one status Tag per name, kept for the process's life (first triggers stay). Answers
// take StatusTagsText, whose figures are gathered without the lock and written out only when a Tag changed; the
// older BuildStatusXml links the Tags under a caller's element while the caller holds Lock() (StatusTagsLink).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/StatusTagHooks.h"

class CpuLoadMonitor;
class FailsafeManager;
class IVnxDevice;
class IXML_Node;
class MemoryMonitor;
class VexoStatusManager;

// Adds status Tags of another part (PTZ presets, view areas) to an answer.
class IStatusTagContributor {
 public:
  virtual ~IStatusTagContributor() = default;
  // Sets its Tags in store and appends those the store returns to parent, in order. May run on several threads at
  // once, without the manager's lock: the manager's store then only records the values and returns no Tag.
  virtual void AddStatusTags(StatusTagStore& store, IXML_Node* parent) = 0;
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

class VexoStatusManager : public StatusTagStore {
 public:
  explicit VexoStatusManager(const VexoStatusSources& sources);
  ~VexoStatusManager() override;
  VexoStatusManager(const VexoStatusManager&) = delete;
  VexoStatusManager& operator=(const VexoStatusManager&) = delete;

  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }

  // Set the value of the named Tag, creating it (with the trigger) the first time; the Tag stays the map's.
  // REQUIRES: Lock() held.
  IXML_Node* SetStatusString(const char* name, const char* value, int category, int op, const char* trigger) override;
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

  // Every current status Tag written out in the answer's order, one after another (what goes inside "Status" or
  // "TagList"). The figures are gathered without the lock; under it they are compared with the last answer's and,
  // when no Tag changed since (value, trigger, the Tags listed), that answer's text is handed out again; otherwise
  // the Tags are refreshed and written once. Shared: valid as long as the caller holds it. Any thread.
  std::shared_ptr<const std::string> StatusTagsText();

  // Contributors are asked in registration order (PTZ presets, then view areas); not owned.
  void AddContributor(IStatusTagContributor* contributor);
  void SetDataPushStatus(IVnxDataPushStatus* source);

 private:
  // One status as gathered for an answer: its value, and the trigger its Tag is created with.
  struct Value {
    enum class Kind { kString, kInt, kFloat, kBool, kRemainingDays };
    std::string name;
    Kind kind = Kind::kString;
    int number = 0;  // int and bool values
    float real = 0;
    std::string text;
    int category = 0;
    int op = 0;
    int triggerNumber = 0;
    float triggerReal = 0;
    std::string triggerText;
    // Every field back to a new Value's, the strings keeping their room (Values reuses a Value so).
    void Reset() {
      kind = Kind::kString;
      number = 0;
      real = 0;
      text.clear();
      category = 0;
      op = 0;
      triggerNumber = 0;
      triggerReal = 0;
      triggerText.clear();
    }
    bool SameValue(const Value& other) const {
      return kind == other.kind && number == other.number && real == other.real && name == other.name &&
             text == other.text;
    }
  };
  // The values of one answer, in order. Its storage serves answer after answer (Value strings keep their room), so
  // gathering the same Tags again allocates nothing; count is how many of list the answer holds.
  struct Values {
    std::vector<Value> list;
    size_t count = 0;
    Value& Add();  // the next value, every field reset
  };
  // A Values taken from the spares for one answer and given back at its end (spares kept: kSpareValues).
  class SpareValues;
  static constexpr size_t kSpareValues = 8;
  class Recorder;
  struct Kept {
    IXML_Node* tag = nullptr;
    std::string value;  // the text of its Value
  };

  // The values of one answer, in order; reads the sources only.
  void Gather(Values* values);
  // Sets the Tag of one value, creating it the first time. REQUIRES: mutex_ held.
  IXML_Node* Apply(const Value& value);
  // The kept Tag of that name with its Value text set to value, or a new one from create (null: none).
  // REQUIRES: mutex_ held.
  template <typename Create>
  IXML_Node* Set(const char* name, const std::string& value, Create create);

  VexoStatusSources sources_;
  std::recursive_mutex mutex_;  // UpdateTagTrigger may be called by a holder of Lock()
  std::map<std::string, Kept, std::less<>> tags_;  // GUARDED_BY(mutex_)
  // The last text StatusTagsText wrote, the values and Tags it was written from, and whether a Tag changed or was
  // made since (a Tag made reads "true" where the next answer writes "1": the next answer sets it again).
  std::shared_ptr<const std::string> text_;  // GUARDED_BY(mutex_)
  std::vector<Value> answered_;              // GUARDED_BY(mutex_)
  std::vector<IXML_Node*> answeredTags_;     // GUARDED_BY(mutex_)
  bool changed_ = true;                      // GUARDED_BY(mutex_)
  bool created_ = false;                     // GUARDED_BY(mutex_)
  IXML_Node* unused_;  // the parent contributors get while values are gathered: stays empty
  std::mutex spareLock_;
  std::vector<std::unique_ptr<Values>> spare_;  // GUARDED_BY(spareLock_); at most kSpareValues
  std::mutex extrasLock_;
  std::vector<IStatusTagContributor*> contributors_;  // GUARDED_BY(extrasLock_)
  IVnxDataPushStatus* dataPush_ = nullptr;            // GUARDED_BY(extrasLock_)
};

// The text of message with tags written inside its last element, which is empty ("Status" of a "ReqStatus"
// answer, "TagList" of "getstatus"): the message is written once, without the status Tags, and the text is spliced.
std::string StatusAnswerText(IXML_Node* message, const std::string& tags);
// The same text in a buffer of its own size (new[], the caller deletes it), for an answer sent as it is: written
// once, not copied; nullptr when the message cannot be written or memory is short.
char* StatusAnswerBuffer(IXML_Node* message, const std::string& tags);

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
