/*
 * Turns the device's current figures into XML status Tags and keeps the written text for reuse.
 * Gather lists the figures as plain Values, Apply brings the kept Tag of each name up to date
 * through Set, and Set raises changed_ when a Tag is made or its text differs. StatusTagsText
 * gathers before it takes mutex_ and writes the Tags out again only if something changed, while
 * BuildStatusXml links the same Tags under a caller's element. The two StatusAnswer functions then
 * splice the finished text into a message. The Tags belong to the manager, so an element they are
 * linked under must let go of them before it is destroyed.
 */
#include "messaging/VexoStatusManager.h"

#include <array>
#include <cstring>
#include <new>
#include <string_view>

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
constexpr const char* kRemainingDays = "SSL certificate remaining days";

// Read under the source's lock: the configuration may set the rule while an answer is gathered.
int FirstIntRule(IAlarmSource& source, int fallback) { return source.GetRuleIntValue(0, fallback); }

void Append(IXML_Node* parent, IXML_Node* tag) {
  if (parent != nullptr && tag != nullptr) parent->AddChild(tag);
}

}  // namespace

// Entries past count are left from a longer earlier answer and are reused before the list grows.
// Growing may move the list, so a returned reference is good only until the next Add.
VexoStatusManager::Value& VexoStatusManager::Values::Add() {
  if (count == list.size()) {
    list.emplace_back();
    return list[count++];
  }
  Value& v = list[count++];
  v.Reset();  // the name is set by every caller
  return v;
}

// Lends one Values to one answer, so threads gathering at the same time never share a list. The
// pool starts empty and fills as answers give theirs back.
class VexoStatusManager::SpareValues {
 public:
  explicit SpareValues(VexoStatusManager* manager) : manager_(manager) {
    std::lock_guard<std::mutex> guard(manager_->spareLock_);
    if (!manager_->spare_.empty()) {
      values_ = std::move(manager_->spare_.back());
      manager_->spare_.pop_back();
    }
    if (values_ == nullptr) values_ = std::make_unique<Values>();
    // Only the count goes back to 0; the old entries stay in the list so that their strings can be
    // refilled without allocating.
    values_->count = 0;
  }
  ~SpareValues() {
    std::lock_guard<std::mutex> guard(manager_->spareLock_);
    // With the pool full, values_ keeps its list and frees it as a member, after the guard has
    // released the lock.
    if (manager_->spare_.size() < kSpareValues) manager_->spare_.push_back(std::move(values_));
  }
  SpareValues(const SpareValues&) = delete;
  SpareValues& operator=(const SpareValues&) = delete;
  Values* operator->() const { return values_.get(); }
  Values* get() const { return values_.get(); }

 private:
  VexoStatusManager* manager_;
  std::unique_ptr<Values> values_;
};

// What a contributor sets while the figures are gathered: recorded in order, applied later under the lock.
class VexoStatusManager::Recorder : public StatusTagStore {
 public:
  explicit Recorder(Values* values) : values_(values) {}
  IXML_Node* SetStatusString(const char* name, const char* value, int category, int op,
                             const char* trigger) override {
    // The kind stays kString, which Add leaves in place, so Apply later replays this entry through
    // SetStatusString.
    Value& v = values_->Add();
    v.name = name != nullptr ? name : "";
    v.text = value != nullptr ? value : "";
    v.category = category;
    v.op = op;
    // A null trigger leaves the text empty, and Apply then passes "" rather than null.
    if (trigger != nullptr) v.triggerText = trigger;
    return nullptr;
  }

 private:
  Values* values_;
};

VexoStatusManager::VexoStatusManager(const VexoStatusSources& sources)
    : sources_(sources), unused_(CreateXMLNode("Status", nullptr)) {}

VexoStatusManager::~VexoStatusManager() {
  for (auto& entry : tags_) DeleteXMLNode(entry.second.tag);
  DeleteXMLNode(unused_);
}

// The map compares with std::less<>, so the lookup builds no std::string. The name must not be
// null.
IXML_Node* VexoStatusManager::Find(const char* name) {
  auto found = tags_.find(name);
  return found == tags_.end() ? nullptr : found->second.tag;
}

// The create callback runs only for a name not seen before, and it alone uses category, operator
// and trigger: a CPU threshold that moves from 80 to 70 later does not reach the Tag this way, but
// through UpdateTagTrigger.
template <typename Create>
IXML_Node* VexoStatusManager::Set(const char* name, const std::string& value, Create create) {
  auto found = tags_.find(name);
  if (found == tags_.end()) {
    std::string written;
    IXML_Node* tag = create(&written);
    // Nothing is stored on failure, so a later call for this name tries to create the Tag again.
    if (tag == nullptr) return nullptr;
    tags_[name] = Kept{tag, written};
    changed_ = true;
    created_ = true;
    return tag;
  }
  Kept& kept = found->second;
  // Only a new text is written: an answer whose Tags all kept their texts reuses the last answer's text.
  if (kept.value != value) {
    SetTagStringValue(kept.tag, value.c_str());
    kept.value = value;
    changed_ = true;
  }
  return kept.tag;
}

IXML_Node* VexoStatusManager::SetStatusString(const char* name, const char* value, int category, int op,
                                              const char* trigger) {
  const std::string text = value != nullptr ? value : "";
  return Set(name, text, [&](std::string* written) {
    *written = text;
    return CreateStringTag(name, value, category, op, trigger);
  });
}

IXML_Node* VexoStatusManager::SetStatusInt(const char* name, int value, int category, int op, int trigger) {
  const std::string text = IntValueText(value);
  return Set(name, text, [&](std::string* written) {
    *written = text;
    return CreateIntTag(name, value, category, op, trigger);
  });
}

// The comparison in Set is made on the rounded text: going from 24.96 to 25.04 keeps "25.0", so
// the Tag is not touched and changed_ stays as it was.
IXML_Node* VexoStatusManager::SetStatusFloat(const char* name, float value, int category, int op, float trigger) {
  const std::string text = FloatValueText(value);
  return Set(name, text, [&](std::string* written) {
    *written = text;
    return CreateFloatTag(name, value, category, op, trigger);
  });
}

// A value that stays true is written twice: the Tag is created with "true", the next call finds
// "true" different from "1" and rewrites it, and the third call changes nothing.
IXML_Node* VexoStatusManager::SetStatusBool(const char* name, bool value, int category, int op, bool trigger) {
  return Set(name, value ? "1" : "0", [&](std::string* written) {
    *written = value ? "true" : "false";
    return CreateBoolTag(name, value, category, op, trigger);
  });
}

bool VexoStatusManager::UpdateTagTrigger(const char* name, int category, int op, int value) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  IXML_Node* tag = Find(name);
  if (tag == nullptr) return false;
  UpdateTagTriggerInt(tag, category, op, value);
  // Neither Kept nor SameValue looks at triggers, so this flag is the one sign that makes
  // StatusTagsText drop its old text.
  changed_ = true;
  return true;
}

// There is no check for duplicates: a contributor added twice is asked twice per answer. It must
// outlive every answer, since Gather calls it through a copied pointer.
void VexoStatusManager::AddContributor(IStatusTagContributor* contributor) {
  if (contributor == nullptr) return;
  std::lock_guard<std::mutex> guard(extrasLock_);
  contributors_.push_back(contributor);
}

// An answer already being gathered may still use the previous source after this returns, so that
// source has to live until such answers are done.
void VexoStatusManager::SetDataPushStatus(IVnxDataPushStatus* source) {
  std::lock_guard<std::mutex> guard(extrasLock_);
  dataPush_ = source;
}

// The order of the add calls is the order of the Tags in the answer. No kept Tag is touched here,
// which is why it can run without mutex_.
void VexoStatusManager::Gather(Values* values) {
  using Kind = Value::Kind;
  auto add = [values](const char* name, Kind kind, int category, int op) -> Value& {
    Value& v = values->Add();
    v.name = name;
    v.kind = kind;
    v.category = category;
    v.op = op;
    return v;
  };
  auto addInt = [&](const char* name, int value, int category, int op, int trigger) {
    Value& v = add(name, Kind::kInt, category, op);
    v.number = value;
    v.triggerNumber = trigger;
  };
  auto addBool = [&](const char* name, bool value, int category, int op, bool trigger) {
    Value& v = add(name, Kind::kBool, category, op);
    v.number = value ? 1 : 0;
    v.triggerNumber = trigger ? 1 : 0;
  };
  auto addString = [&](const char* name, const std::string& value, int category, int op, const char* trigger) {
    Value& v = add(name, Kind::kString, category, op);
    v.text = value;
    v.triggerText = trigger;
  };

  IVnxDevice* device = sources_.device;
  FailsafeManager* failsafe = sources_.failsafe != nullptr ? sources_.failsafe : FailsafeManager::GetInstance();
  const int failsafeMask = failsafe != nullptr ? failsafe->GetFailsafeMask() : 0;

  addBool("CameraInactiveError", device != nullptr && device->IsImageInactive(), ALARM_ERROR, ALARM_EQUAL, true);
  addBool("CameraInit", (failsafeMask & FAILSAFE_INITIALIZING) != 0, ALARM_WARNING, ALARM_EQUAL, true);

  int cpuLoad = 0;
  int cpuMax = 0;
  int cpuThreshold = kDefaultCpuThreshold;
  if (sources_.cpu != nullptr) {
    cpuLoad = sources_.cpu->AverageValid();
    cpuMax = sources_.cpu->GetBlockMax();
    cpuThreshold = FirstIntRule(sources_.cpu->GetAlarmSource(), kDefaultCpuThreshold);
  }
  addInt("CPU Load %", cpuLoad, ALARM_WARNING, ALARM_GREATERTHAN, cpuThreshold);
  addInt("CPU Max %", cpuMax, 0, 0, 0);

  long total = 0;
  long available = 0;
  if (device != nullptr) device->GetRamKB(&total, &available);
  // An unknown RAM size reads 0 % rather than dividing by zero.
  const int ramPercent =
      total > 0 ? static_cast<int>(static_cast<double>(total - available) * 100.0 / static_cast<double>(total)) : 0;
  const int memoryThreshold = sources_.memory != nullptr
                                  ? FirstIntRule(sources_.memory->GetAlarmSource(), kDefaultMemoryThreshold)
                                  : kDefaultMemoryThreshold;
  // With 512000 KB in total and 128000 available the figure is 384000 * 100 / 512000 = 75. The
  // cast drops the fraction, so 90.9 reads 90 and is not greater than a threshold of 90.
  addInt("RAM occupation %", ramPercent, ALARM_WARNING, ALARM_GREATERTHAN, memoryThreshold);

  VnxStorageStatus storage = device != nullptr ? device->GetStorageStatus() : VnxStorageStatus();
  addInt("NAND occupation %", storage.nandPercent, ALARM_WARNING, ALARM_GREATERTHAN, storage.nandThreshold);
  addInt("SD occupation %", storage.sdPercent, ALARM_WARNING, ALARM_GREATERTHAN, storage.sdThreshold);
  addString("SD filesystem", storage.sdFileSystem, ALARM_ERROR, ALARM_EQUAL, "vfat");

  IVnxHub* hub = GetVnxHub();
  addInt("NbVideoClip", hub != nullptr ? hub->CountVideoClips() : 0, 0, 0, 0);
  addInt("NbLive", device != nullptr ? device->GetLiveCount() : 0, 0, 0, 0);
  Value& fps = add("Fps", Kind::kFloat, 0, 0);
  fps.real = device != nullptr ? device->CurrentFps() : 0.0f;
  addInt("UpTimeHardwareSec", device != nullptr ? device->GetHardwareUptimeSec() : 0, 0, 0, 0);
  addInt("Failsafe", failsafeMask, ALARM_WARNING, ALARM_GREATERTHAN, 0);
  addString("LightMode", device != nullptr && device->IsNight() ? "Night" : "Day", 0, 0, "");
  addBool("HttpNotificationError", hub != nullptr && hub->HasFailingSubscriber(), 0, 0, false);

  std::vector<IStatusTagContributor*> contributors;
  IVnxDataPushStatus* dataPush = nullptr;
  {
    // The lock covers only the copying; the contributors and the data push are called after it is
    // released, so a slow one does not hold up registration.
    std::lock_guard<std::mutex> guard(extrasLock_);
    contributors = contributors_;
    dataPush = dataPush_;
  }
  Recorder recorder(values);
  // The recorder hands out no Tag, so nothing is ever appended to the element the contributors get.
  for (IStatusTagContributor* contributor : contributors) contributor->AddStatusTags(recorder, unused_);

  // Without a source the three Push Tags are still listed, as false, and the certificate Tags are
  // left out because secureCloudChannel is false.
  VnxDataPushStatus push = dataPush != nullptr ? dataPush->GetDataPushStatus() : VnxDataPushStatus();
  addBool("PushDataLoss", push.dataLoss, ALARM_ERROR, ALARM_EQUAL, true);
  addBool("PushEmptyChannel", push.emptyChannel, 0, 0, false);
  addBool("PushBufferSizeIssue", push.bufferSizeIssue, ALARM_WARNING, ALARM_EQUAL, true);
  if (push.secureCloudChannel) {
    addBool("SSL certificate available", push.certificateAvailable, 0, 0, false);
    addString("SSL certificate expiration date", push.certificateExpiryDate, 0, 0, "");
    add(kRemainingDays, Kind::kRemainingDays, ALARM_ERROR, ALARM_LESSTHANEQUAL).number = push.certificateRemainingDays;
  }
}

IXML_Node* VexoStatusManager::Apply(const Value& v) {
  const char* name = v.name.c_str();
  switch (v.kind) {
    case Value::Kind::kString:
      return SetStatusString(name, v.text.c_str(), v.category, v.op, v.triggerText.c_str());
    case Value::Kind::kInt:
      return SetStatusInt(name, v.number, v.category, v.op, v.triggerNumber);
    case Value::Kind::kFloat:
      return SetStatusFloat(name, v.real, v.category, v.op, v.triggerReal);
    case Value::Kind::kBool:
      return SetStatusBool(name, v.number != 0, v.category, v.op, v.triggerNumber != 0);
    // This status has a kind of its own because SetStatusInt gives a Tag one trigger. The second
    // is added inside the callback, so it is appended once and not again with every answer.
    case Value::Kind::kRemainingDays: {
      const std::string text = IntValueText(v.number);
      // Two triggers: an error at 0 days or fewer, a warning below 180.
      return Set(name, text, [&](std::string* written) {
        *written = text;
        IXML_Node* tag = CreateIntTag(name, v.number, v.category, v.op, 0);
        if (tag != nullptr) AddTagTriggerInt(tag, ALARM_WARNING, ALARM_LESSTHAN, 180);
        return tag;
      });
    }
  }
  return nullptr;
}

// A null parent still refreshes the Tags, as Append merely skips the linking. Changes made here
// raise changed_, so the next StatusTagsText writes its text anew.
void VexoStatusManager::BuildStatusXml(IXML_Node* parent) {
  const SpareValues values(this);
  Gather(values.get());
  for (size_t i = 0; i < values->count; ++i) Append(parent, Apply(values->list[i]));
}

std::shared_ptr<const std::string> VexoStatusManager::StatusTagsText() {
  const SpareValues spare(this);
  Gather(spare.get());
  const std::vector<Value>& values = spare->list;
  const size_t count = spare->count;
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  // The values alone are not enough: BuildStatusXml or UpdateTagTrigger may have altered Tags
  // since answered_ was stored, and a new bool Tag still has to go from "true" to "1".
  bool same = text_ != nullptr && !changed_ && !created_ && count == answered_.size();
  for (size_t i = 0; same && i < count; ++i) same = values[i].SameValue(answered_[i]);
  if (same) return text_;

  // Cleared before the loop, so that a Tag created by Apply below leaves it set for the next
  // answer.
  created_ = false;
  std::vector<IXML_Node*> tags;
  tags.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    if (IXML_Node* tag = Apply(values[i])) tags.push_back(tag);
  }
  // Stored even if the text is kept, so the next comparison is with the newest figures. Only the
  // first count entries belong to this answer.
  answered_.assign(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(count));
  // Comparing the Tag pointers catches a changed list with unchanged Tags, as when the secure
  // cloud channel goes away and its three certificate Tags drop out.
  if (changed_ || text_ == nullptr || tags != answeredTags_) {
    // A new string is built instead of editing the old one, which other threads may still be
    // reading through their shared pointer.
    auto text = std::make_shared<std::string>();
    text->reserve(text_ != nullptr ? text_->size() + 256 : 8192);
    for (IXML_Node* tag : tags) {
      const char* written = tag->XmlToStringRef();
      if (written != nullptr) text->append(written);
    }
    text_ = std::move(text);
    answeredTags_ = std::move(tags);
    changed_ = false;
  }
  return text_;
}

namespace {

// The pieces of a status answer in order; none when the message cannot be written.
struct StatusAnswerPieces {
  // These are views into the message's written text, the holder's name and the tags, so they must
  // be copied out before any of those changes or goes away.
  std::array<std::string_view, 7> piece;
  size_t count = 0;
  size_t Size() const {
    size_t size = 0;
    for (size_t i = 0; i < count; ++i) size += piece[i].size();
    return size;
  }
};

StatusAnswerPieces SplitStatusAnswer(IXML_Node* message, const std::string& tags) {
  StatusAnswerPieces pieces;
  const char* written = message != nullptr ? message->XmlToStringRef() : nullptr;
  if (written == nullptr) return pieces;
  const std::string_view text(written);
  // Following the last child at each level finds the element to fill, so it must be the last one
  // in the message and have no children.
  IXML_Node* holder = message;
  while (holder->GetNbChilds() > 0) holder = holder->GetChild(holder->GetNbChilds() - 1);
  const char* name = holder->GetNameRef();
  // The holder is written last and empty ("<name ... />"), so its " />" is the last in the text: only the closing
  // tags of its ancestors follow.
  const size_t end = text.rfind(" />");
  // The message then goes out whole as a single piece; a count of 0 is kept for a message that
  // could not be written.
  if (tags.empty() || name == nullptr || end == std::string_view::npos) {
    pieces.piece[pieces.count++] = text;
    return pieces;
  }
  // For "<A><Status /></A>" end is 10, which gives "<A><Status", ">", the tags, "</", "Status",
  // ">" and "</A>". Skipping 3 characters drops the " />".
  pieces.piece = {text.substr(0, end), ">", tags, "</", name, ">", text.substr(end + 3)};
  pieces.count = pieces.piece.size();
  return pieces;
}

}  // namespace

// Returns an empty string when the message cannot be written.
std::string StatusAnswerText(IXML_Node* message, const std::string& tags) {
  const StatusAnswerPieces pieces = SplitStatusAnswer(message, tags);
  std::string filled;
  filled.reserve(pieces.Size());
  for (size_t i = 0; i < pieces.count; ++i) filled.append(pieces.piece[i]);
  return filled;
}

char* StatusAnswerBuffer(IXML_Node* message, const std::string& tags) {
  const StatusAnswerPieces pieces = SplitStatusAnswer(message, tags);
  if (pieces.count == 0) return nullptr;
  // One byte more than the pieces need, for the closing zero.
  char* buffer = new (std::nothrow) char[pieces.Size() + 1];
  if (buffer == nullptr) return nullptr;
  char* at = buffer;
  for (size_t i = 0; i < pieces.count; ++i) {
    std::memcpy(at, pieces.piece[i].data(), pieces.piece[i].size());
    at += pieces.piece[i].size();
  }
  *at = '\0';
  return buffer;
}

StatusTagsLink::StatusTagsLink(VexoStatusManager& manager, IXML_Node* parent) : manager_(manager), parent_(parent) {
  // Locked before the Tags are refreshed and linked, and held for the object's whole life, because
  // the same Tags serve every answer. StatusTagsText on another thread waits at its lock
  // meanwhile.
  manager_.Lock();
  manager_.BuildStatusXml(parent_);
}

StatusTagsLink::~StatusTagsLink() {
  // Unlinking comes before unlocking, so no other thread meets Tags still linked here. The parent
  // must therefore outlive this object.
  if (parent_ != nullptr) parent_->RemoveChilds();
  manager_.Unlock();
}
