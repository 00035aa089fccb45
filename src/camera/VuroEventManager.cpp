/*
 * Keeps the application's declared events and passes their changes of state to the platform
 * through a sender. A static key table says which optional keys an event carries; DeclareEvents
 * builds a declaration from it, and SendEvent fills in the values and sends. SetKeyEnabled changes
 * the table but no existing declaration, so Redeclare has to follow. SendEvent and Redeclare hold
 * the mutex, while DeclareEvents and UndeclareAll do not take it themselves.
 */
#include "camera/VuroEventManager.h"

#include <strings.h>

#include <cstring>

#include "foundation/LogEvent.h"
#include "foundation/Mutex.h"

// The loops over the table stop at the row with a null name, so it must stay last.
EventKeyDef EventKeyTable[] = {
    {"PTZPreset", nullptr, 3, 32, 0, 1},
    {"LaneId", nullptr, 0, 0, 0, 1},
    {"StartDateTimeUTC", nullptr, 3, 32, 0, 1},
    {nullptr, nullptr, 0, 0, 0, 0},
};

namespace {

const char* const kEventNames[] = {"ParkingViolation"};

EventKeyDef* FindRow(const char* key) {
  if (!key) return nullptr;
  for (EventKeyDef* row = EventKeyTable; row->name; ++row) {
    if (strcmp(row->name, key) == 0) return row;
  }
  return nullptr;
}

}  // namespace

EventDeclaration::~EventDeclaration() {
  for (auto& entry : values_) delete entry.second;
}

// Brings the values in line with the table: enabled rows gain a value if they have none, disabled
// ones lose theirs.
void EventDeclaration::ApplyKeyTable() {
  for (EventKeyDef* row = EventKeyTable; row->name; ++row) {
    auto found = values_.find(row->name);
    if (row->enabled) {
      CreateValue(row);
    } else if (found != values_.end()) {
      RemoveKeyFromSet(row->name);
    }
  }
}

IMetadataValue* EventDeclaration::CreateValue(const EventKeyDef* row) {
  if (!row || !row->name) return nullptr;
  auto found = values_.find(row->name);
  // A second call for the same key hands back the existing value, so its content survives.
  if (found != values_.end()) return found->second;
  IMetadataValue* value = nullptr;
  if (row->valueType == 0) {
    value = new MetadataValueInt(row);
  } else if (row->valueType == 3) {
    value = new MetadataValueString(row);
  }
  // Types other than 0 and 3 create nothing and nothing is stored, so Keys can use each entry
  // without a null test.
  if (value) values_[row->name] = value;
  return value;
}

bool EventDeclaration::RemoveKeyFromSet(const char* key) {
  auto found = values_.find(key);
  if (found == values_.end()) return false;
  delete found->second;
  values_.erase(found);
  return true;
}

IMetadataValue* EventDeclaration::FindValue(const char* key) {
  auto found = values_.find(key);
  return found == values_.end() ? nullptr : found->second;
}

std::vector<PlatformEventKey> EventDeclaration::Keys(const char* appName) const {
  std::vector<PlatformEventKey> keys = {
      {"tns1", "topic0", "RuleEngine", 0},
      {"tnsvuro", "topic1", appName ? appName : "", 0},
      {"tnsvuro", "topic2", eventName_, 0},
      {"tnsvuro", "active", active ? "1" : "0", 1},
  };
  // Table order, as the keys were added to the declaration.
  for (EventKeyDef* row = EventKeyTable; row->name; ++row) {
    auto found = values_.find(row->name);
    if (found == values_.end()) continue;
    // 1 marks data and 2 source; any other number means no mark.
    int mark = (row->mark == 1 || row->mark == 2) ? row->mark : 0;
    keys.push_back({row->nameSpace ? row->nameSpace : "", row->name, found->second->Text(), mark});
  }
  return keys;
}

VuroEventManager::VuroEventManager(const char* appName, PlatformEventSender* sender)
    : appName_(appName), sender_(sender) {
  MutexInit(&mutex_);
  if (!sender_) {
    LogEvent(__FILE__, 1, "system", -1, "Device", LogTypeError, 0,
             "Platform event library not available: the ParkingViolation event is not declared nor sent.");
  }
}

// Frees what it owns without telling the platform: at the orderly stop UndeclareAll has already run.
VuroEventManager::~VuroEventManager() {
  for (auto& entry : declarations_) delete entry.second;
  MutexDestroy(&mutex_);
}

int VuroEventManager::DeclareEvents() {
  for (const char* name : kEventNames) {
    EventDeclaration* declaration = new EventDeclaration(name);
    declaration->ApplyKeyTable();
    // Without a sender the declaration is still kept, so states are tracked though nothing is
    // sent.
    if (sender_ && !sender_->Declare(name, declaration->Keys(appName_), &declaration->id)) {
      LogEvent(__FILE__, 1, "system", -1, "Device", LogTypeError, 0, "Could not declare");
    }
    auto found = declarations_.find(name);
    if (found != declarations_.end()) {
      delete found->second;
      found->second = declaration;
    } else {
      declarations_[name] = declaration;
    }
  }
  return 1;
}

void VuroEventManager::UndeclareAll() {
  for (auto& entry : declarations_) {
    // The id is read from the declaration, so this must precede the delete.
    if (sender_) sender_->Undeclare(entry.second->id);
    delete entry.second;
  }
  declarations_.clear();
}

void VuroEventManager::Redeclare() {
  // One hold covers both steps, so SendEvent cannot find the emptied map in between.
  MutexLock(&mutex_);
  UndeclareAll();
  DeclareEvents();
  MutexUnlock(&mutex_);
}

void VuroEventManager::SendEvent(const char* eventName, int active, int laneId, const char* startDateTime,
                                 const char* ptzPreset) {
  if (!eventName) return;
  MutexLock(&mutex_);
  auto found = declarations_.find(eventName);
  // Only a change of state is sent: after 0, the calls 1, 1, 0 send two events.
  if (found == declarations_.end() || found->second->active == active) {
    MutexUnlock(&mutex_);
    return;
  }
  EventDeclaration* declaration = found->second;
  declaration->active = active;
  // Values are taken at the start only, so the event that ends the state repeats those of its
  // start. A disabled key has no value, so the cast gives null and it is skipped.
  if (active == 1) {
    if (auto* v = dynamic_cast<MetadataValueString*>(declaration->FindValue("PTZPreset"))) v->Set(ptzPreset);
    if (auto* v = dynamic_cast<MetadataValueInt*>(declaration->FindValue("LaneId"))) v->Set(laneId);
    if (auto* v = dynamic_cast<MetadataValueString*>(declaration->FindValue("StartDateTimeUTC"))) {
      v->Set(startDateTime);
    }
  }
  if (sender_) sender_->Send(declaration->id, declaration->Keys(appName_));
  MutexUnlock(&mutex_);
}

bool VuroEventManager::GetKeyEnabled(const char* key) {
  EventKeyDef* row = FindRow(key);
  return row && row->enabled;
}

void VuroEventManager::SetKeyEnabled(const char* key, bool enabled) {
  if (EventKeyDef* row = FindRow(key)) row->enabled = enabled ? 1 : 0;
}

const char* VuroEventManager::GetKeyType(const char* key) {
  EventKeyDef* row = FindRow(key);
  return row ? EventKeyTypeName(row->mark) : nullptr;
}

void VuroEventManager::SetKeyType(const char* key, const char* type) {
  EventKeyDef* row = FindRow(key);
  const int mark = EventKeyTypeCode(type);
  // An unknown type text has code 0 and leaves the mark as it was.
  if (row && mark != 0) row->mark = mark;
}

// Case does not matter here, unlike for key names in FindRow: "data" gives 1.
int VuroEventManager::EventKeyTypeCode(const char* type) {
  if (type && strcasecmp(type, "Data") == 0) return 1;
  if (type && strcasecmp(type, "Source") == 0) return 2;
  return 0;
}

const char* VuroEventManager::EventKeyTypeName(int mark) {
  if (mark == 1) return "Data";
  if (mark == 2) return "Source";
  return nullptr;
}
