// A named status source: its state is that of the first rule its value matches (0 when none); on every change
// of state it refreshes its status Tag (built at the first change) and publishes it through its event manager.
#pragma once

#include <pthread.h>

#include <vector>

#include "core/AlarmRule.h"

class EventManager;
class IXML_Node;

class IAlarmSource {
 public:
  // events may be null: the source then never publishes by itself. name is not copied.
  IAlarmSource(EventManager* events, const char* name);
  virtual ~IAlarmSource();
  IAlarmSource(const IAlarmSource&) = delete;
  IAlarmSource& operator=(const IAlarmSource&) = delete;

  void AddBoolRule(int state, int op, bool value);
  void AddIntRule(int state, int op, int value);
  void AddFloatRule(int state, int op, float value);
  // value is not copied.
  void AddStringRule(int state, int op, const char* value);
  // Null when index is negative or not below the rule count.
  const AlarmRule* GetRule(int index) const;
  int GetRuleCount() const { return static_cast<int>(rules_.size()); }
  // The value of an Int rule, fallback when there is none at that index; the setter changes it (false when none).
  // The new value counts from the next value update. Both are safe against a concurrent update.
  int GetRuleIntValue(int index, int fallback);
  bool SetRuleIntValue(int index, int value);

  // True when the state changed (the Tag then refreshed and published); false and nothing else otherwise.
  bool SetBoolValue(bool value);
  bool SetIntValue(int value);
  bool SetFloatValue(float value);
  bool SetStringValue(const char* value);

  // Publishes a one-Tag status update; false without an event manager.
  bool Notify(IXML_Node* tag);

  int GetState();
  const char* GetName() const { return name_; }
  EventManager* GetEventManager() const { return events_; }

  // The steps of the setters without the publication: the Tag when the state changed, null otherwise. The
  // caller publishes it and keeps other threads off this source meanwhile (FailSafeTriggers does).
  IXML_Node* ApplyBoolValue(bool value);
  // Sets the Tag's value whatever the state (building the Tag when missing) and returns it.
  IXML_Node* ForceIntValue(int value);

 private:
  struct Value {
    int kind;
    bool b;
    int i;
    float f;
    const char* s;
  };
  static Value BoolValue(bool v);
  static Value IntValue(int v);
  static Value FloatValue(float v);
  static Value StringValue(const char* v);
  int Evaluate(const Value& value) const;
  // Stores the new state and refreshes the Tag when the state changed (or always with force), then, with
  // publish, hands the Tag to the event manager; true in that case.
  bool Apply(const Value& value, bool force, bool publish, IXML_Node** tag);
  bool SetValue(const Value& value);
  // Under the mutex: sets the Tag's value or builds the Tag from the rules.
  void RefreshTag(const Value& value);

  EventManager* events_;
  const char* name_;
  std::vector<AlarmRule> rules_;
  int state_ = 0;
  pthread_mutex_t mutex_;
  IXML_Node* tag_ = nullptr;
};
