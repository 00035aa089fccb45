/*
 * Turns typed values into an integer state through an ordered rule list and mirrors the result in
 * a status Tag. The setters, ApplyBoolValue and ForceIntValue wrap their argument in a Value and
 * go through Apply, which evaluates, stores, refreshes and, if asked, publishes in one locked
 * section. The Tag is built lazily by RefreshTag from a table of builders; while that table is
 * missing, the state still changes but no Tag is built. The Add methods take no lock, so the rules
 * must be in place before other threads feed values.
 */
#include "core/IAlarmSource.h"

#include "core/EventManager.h"
#include "core/StatusTagHooks.h"
#include "foundation/CXml.h"
#include "foundation/Mutex.h"

IAlarmSource::IAlarmSource(EventManager* events, const char* name) : events_(events), name_(name) {
  MutexInit(&mutex_);
}

IAlarmSource::~IAlarmSource() {
  // The source owns its Tag, so pointers returned by ApplyBoolValue and ForceIntValue must not be
  // used after this.
  DeleteXMLNode(tag_);
  MutexDestroy(&mutex_);
}

void IAlarmSource::AddBoolRule(int state, int op, bool value) { rules_.push_back(AlarmRule::Bool(state, op, value)); }

void IAlarmSource::AddIntRule(int state, int op, int value) { rules_.push_back(AlarmRule::Int(state, op, value)); }

void IAlarmSource::AddFloatRule(int state, int op, float value) {
  rules_.push_back(AlarmRule::Float(state, op, value));
}

void IAlarmSource::AddStringRule(int state, int op, const char* value) {
  rules_.push_back(AlarmRule::String(state, op, value));
}

// The pointer leads into the vector's storage; a later Add call may move the rules and leave it
// dangling.
const AlarmRule* IAlarmSource::GetRule(int index) const {
  if (index < 0 || index >= GetRuleCount()) return nullptr;
  return &rules_[static_cast<size_t>(index)];
}

int IAlarmSource::GetRuleIntValue(int index, int fallback) {
  MutexLock(&mutex_);
  const AlarmRule* rule = GetRule(index);
  // A rule of another kind gives fallback too, just like a bad index.
  int value = rule && rule->kind == ALARM_VALUE_INT ? rule->value.i : fallback;
  MutexUnlock(&mutex_);
  return value;
}

bool IAlarmSource::SetRuleIntValue(int index, int value) {
  MutexLock(&mutex_);
  bool found = index >= 0 && index < GetRuleCount() && rules_[static_cast<size_t>(index)].kind == ALARM_VALUE_INT;
  // state_ is left alone, and a Tag already built is not told: RefreshTag passes rule values on
  // only while building it.
  if (found) rules_[static_cast<size_t>(index)].value.i = value;
  MutexUnlock(&mutex_);
  return found;
}

int IAlarmSource::GetState() {
  MutexLock(&mutex_);
  int state = state_;
  MutexUnlock(&mutex_);
  return state;
}

// The order of the Add calls is the priority: if a rule for state 2 and a later one for state 1
// both match, the result is 2. The comparison is picked by the kind of the value, not of the rule.
int IAlarmSource::Evaluate(const Value& value) const {
  for (const AlarmRule& rule : rules_) {
    bool match = false;
    switch (value.kind) {
      case ALARM_VALUE_BOOL: match = rule.MatchBool(value.b); break;
      case ALARM_VALUE_INT: match = rule.MatchInt(value.i); break;
      case ALARM_VALUE_FLOAT: match = rule.MatchFloat(value.f); break;
      default: match = rule.MatchString(value.s); break;
    }
    if (match) return rule.state;
  }
  // 0 is also the initial state, so a first value that matches no rule counts as no change and
  // builds no Tag.
  return 0;
}

void IAlarmSource::RefreshTag(const Value& value) {
  const StatusTagBuilders* b = GetStatusTagBuilders();
  if (!b) return;
  // Once built, the Tag gets new values only; its triggers are not sent again.
  if (tag_) {
    switch (value.kind) {
      case ALARM_VALUE_BOOL: b->setInt(tag_, value.b ? 1 : 0); break;
      case ALARM_VALUE_INT: b->setInt(tag_, value.i); break;
      case ALARM_VALUE_FLOAT: b->setFloat(tag_, value.f); break;
      default: b->setString(tag_, value.s); break;
    }
    return;
  }
  // Reached only through a forced update: without rules the state stays 0, so there is no change
  // to report.
  if (rules_.empty()) return;
  // The create calls need a first trigger along with the value. The value's kind picks the field
  // read from this rule, so the first rule should be of the same kind as the values fed.
  const AlarmRule& first = rules_[0];
  switch (value.kind) {
    case ALARM_VALUE_BOOL: tag_ = b->createBool(name_, value.b, first.state, first.op, first.value.b); break;
    case ALARM_VALUE_INT: tag_ = b->createInt(name_, value.i, first.state, first.op, first.value.i); break;
    case ALARM_VALUE_FLOAT: tag_ = b->createFloat(name_, value.f, first.state, first.op, first.value.f); break;
    default: tag_ = b->createString(name_, value.s, first.state, first.op, first.value.s); break;
  }
  if (!tag_) return;
  // Starts at 1 because rule 0 went in with the create call. Here each rule's own kind decides.
  for (size_t k = 1; k < rules_.size(); ++k) {
    const AlarmRule& rule = rules_[k];
    switch (rule.kind) {
      case ALARM_VALUE_BOOL: b->addTriggerBool(tag_, rule.state, rule.op, rule.value.b); break;
      case ALARM_VALUE_INT: b->addTriggerInt(tag_, rule.state, rule.op, rule.value.i); break;
      case ALARM_VALUE_FLOAT: b->addTriggerFloat(tag_, rule.state, rule.op, rule.value.f); break;
      default: b->addTriggerString(tag_, rule.state, rule.op, rule.value.s); break;
    }
  }
}

// The comparison, the store, the Tag change and the publication share the mutex: a source fed from several
// threads publishes exactly once per change, and no thread rewrites the Tag while listeners read it.
bool IAlarmSource::Apply(const Value& value, bool force, bool publish, IXML_Node** tag) {
  MutexLock(&mutex_);
  int state = Evaluate(value);
  if (state == state_ && !force) {
    MutexUnlock(&mutex_);
    *tag = nullptr;
    return false;
  }
  state_ = state;
  RefreshTag(value);
  *tag = tag_;
  // Notify takes no lock of its own, so it can be called with the mutex held.
  if (publish && tag_) Notify(tag_);
  MutexUnlock(&mutex_);
  return true;
}

bool IAlarmSource::SetValue(const Value& value) {
  IXML_Node* tag = nullptr;
  return Apply(value, false, true, &tag);
}

// Fields of the other kinds are zeroed. StringValue keeps just the pointer, which has to last for
// the one Apply call.
IAlarmSource::Value IAlarmSource::BoolValue(bool v) { return Value{ALARM_VALUE_BOOL, v, 0, 0.0f, nullptr}; }
IAlarmSource::Value IAlarmSource::IntValue(int v) { return Value{ALARM_VALUE_INT, false, v, 0.0f, nullptr}; }
IAlarmSource::Value IAlarmSource::FloatValue(float v) { return Value{ALARM_VALUE_FLOAT, false, 0, v, nullptr}; }
IAlarmSource::Value IAlarmSource::StringValue(const char* v) { return Value{ALARM_VALUE_STRING, false, 0, 0.0f, v}; }

bool IAlarmSource::SetBoolValue(bool value) { return SetValue(BoolValue(value)); }
bool IAlarmSource::SetIntValue(int value) { return SetValue(IntValue(value)); }
bool IAlarmSource::SetFloatValue(float value) { return SetValue(FloatValue(value)); }
bool IAlarmSource::SetStringValue(const char* value) { return SetValue(StringValue(value)); }

IXML_Node* IAlarmSource::ApplyBoolValue(bool value) {
  IXML_Node* tag = nullptr;
  // Null can also mean that the state changed but no Tag could be built.
  return Apply(BoolValue(value), false, false, &tag) ? tag : nullptr;
}

IXML_Node* IAlarmSource::ForceIntValue(int value) {
  IXML_Node* tag = nullptr;
  // With force the result is true whatever the state, so it is ignored. The state is stored as
  // well: a later SetIntValue giving the same state publishes nothing.
  Apply(IntValue(value), true, false, &tag);
  return tag;
}

bool IAlarmSource::Notify(IXML_Node* tag) {
  if (!events_) return false;
  std::vector<IXML_Node*> tags(1, tag);
  events_->NotifyStatus(tags);
  return true;
}
