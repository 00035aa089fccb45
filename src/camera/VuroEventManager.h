// The application's own platform event, the parking-violation state: declared with the fixed topics, "active"
// and the enabled optional keys, and sent only when its active value changes.
#pragma once

#include <pthread.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "foundation/VexoString.h"

// One optional event key; a row without a name ends EventKeyTable.
struct EventKeyDef {
  const char* name;
  const char* nameSpace;
  int valueType;  // the event library's code: 0 integer, 3 string
  int length;     // capacity of a string value
  unsigned char enabled;
  int mark;  // 1 "Data", 2 "Source"
};

// The process-wide optional-key table: "PTZPreset", "LaneId", "StartDateTimeUTC", all disabled at start.
extern EventKeyDef EventKeyTable[];

// Value of one optional key; the event reads it through GetValuePtr.
class IMetadataValue {
 public:
  explicit IMetadataValue(const EventKeyDef* def) : def_(def) {}
  virtual ~IMetadataValue() = default;
  virtual const void* GetValuePtr() = 0;
  const EventKeyDef* Def() const { return def_; }
  // The value as the event text shows it.
  virtual std::string Text() = 0;

 private:
  const EventKeyDef* def_;
};

class MetadataValueInt : public IMetadataValue {
 public:
  explicit MetadataValueInt(const EventKeyDef* def) : IMetadataValue(def) {}
  const void* GetValuePtr() override { return &value_; }
  std::string Text() override { return std::to_string(value_); }
  void Set(int value) { value_ = value; }

 private:
  int value_ = -1;
};

class MetadataValueString : public IMetadataValue {
 public:
  explicit MetadataValueString(const EventKeyDef* def) : IMetadataValue(def), value_("", def->length) {}
  const void* GetValuePtr() override { return value_.CStr(); }
  std::string Text() override { return value_.CStr(); }
  // Cut to the capacity less the terminator.
  void Set(const char* value) { value_.Format("%s", value ? value : ""); }

 private:
  VexoString value_;
};

// One key of a sent event: namespace, key and value text, and its mark (0 none, 1 data, 2 source).
struct PlatformEventKey {
  std::string nameSpace;
  std::string key;
  std::string value;
  int mark;
};

// The platform's event service as this manager needs it; the binding of the camera's event library implements it.
class PlatformEventSender {
 public:
  virtual ~PlatformEventSender() = default;
  // Declares an event with these keys; false when the platform refused.
  virtual bool Declare(const char* eventName, const std::vector<PlatformEventKey>& keys, unsigned* id) = 0;
  virtual void Undeclare(unsigned id) = 0;
  virtual void Send(unsigned id, const std::vector<PlatformEventKey>& keys) = 0;
};

class EventDeclaration {
 public:
  explicit EventDeclaration(const char* eventName) : eventName_(eventName) {}
  ~EventDeclaration();
  EventDeclaration(const EventDeclaration&) = delete;
  EventDeclaration& operator=(const EventDeclaration&) = delete;

  // Adds the value objects of the enabled table rows and drops those of disabled ones.
  void ApplyKeyTable();
  IMetadataValue* FindValue(const char* key);
  // The value object of the row, made (by the row's value type; null for another) when the declaration had none.
  IMetadataValue* CreateValue(const EventKeyDef* row);
  // Drops the key's value, so the event no longer carries it; false when it had none.
  bool RemoveKeyFromSet(const char* key);
  // Topics, "active" and the optional keys in table order, as the event carries them.
  std::vector<PlatformEventKey> Keys(const char* appName) const;

  unsigned id = 0;
  int active = 0;

 private:
  const char* eventName_;
  std::map<const char*, IMetadataValue*, CStrLess> values_;
};

class VuroEventManager {
 public:
  // appName is not copied. sender may be null while the platform event library is not bound: nothing is
  // then declared or sent, which the constructor logs once.
  VuroEventManager(const char* appName, PlatformEventSender* sender);
  virtual ~VuroEventManager();
  VuroEventManager(const VuroEventManager&) = delete;
  VuroEventManager& operator=(const VuroEventManager&) = delete;

  // Declares "ParkingViolation"; returns 1. Start-up and stop run these on the main thread without the mutex.
  int DeclareEvents();
  void UndeclareAll();
  // UndeclareAll then DeclareEvents, under the mutex.
  void Redeclare();
  // Sends the event when active differs from the last value sent; the optional keys follow an active event only.
  void SendEvent(const char* eventName, int active, int laneId, const char* startDateTime, const char* ptzPreset);

  static bool GetKeyEnabled(const char* key);
  static void SetKeyEnabled(const char* key, bool enabled);
  // "Data", "Source" or null.
  static const char* GetKeyType(const char* key);
  // "Data" / "Source" ignoring case; any other text changes nothing.
  static void SetKeyType(const char* key, const char* type);
  static const char* EventKeyTypeName(int mark);
  // "Data" 1, "Source" 2 (without regard to case), any other text 0.
  static int EventKeyTypeCode(const char* type);

 private:
  const char* appName_;
  PlatformEventSender* sender_;
  std::map<const char*, EventDeclaration*, CStrLess> declarations_;
  pthread_mutex_t mutex_;
};
