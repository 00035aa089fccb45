/*
 * Builds typed alarm rules and tests values against them. The kind set by a factory tells which
 * union member holds the reference, and the Match methods check it before reading that member, so
 * a value of another type gives false.
 */
#include "core/AlarmRule.h"

#include <strings.h>

namespace {

// With a reference of 80, GREATERTHANEQUAL accepts 80 and 81 but not 79. Floats are compared
// exactly, without a tolerance.
template <typename T>
bool Compare(int op, T v, T ref) {
  switch (op) {
    case ALARM_EQUAL: return v == ref;
    case ALARM_GREATERTHAN: return v > ref;
    case ALARM_LESSTHAN: return v < ref;
    case ALARM_GREATERTHANEQUAL: return v >= ref;
    case ALARM_LESSTHANEQUAL: return v <= ref;
    case ALARM_DIFFERENT: return v != ref;
    default: return false;
  }
}

// Clears the union through its pointer member; the factory then stores the reference in the member
// that belongs to kind.
AlarmRule Make(int state, int op, int kind) {
  AlarmRule rule;
  rule.state = state;
  rule.op = op;
  rule.value.s = nullptr;
  rule.kind = kind;
  return rule;
}

}  // namespace

AlarmRule AlarmRule::Bool(int state, int op, bool v) {
  AlarmRule rule = Make(state, op, ALARM_VALUE_BOOL);
  rule.value.b = v;
  return rule;
}

AlarmRule AlarmRule::Int(int state, int op, int v) {
  AlarmRule rule = Make(state, op, ALARM_VALUE_INT);
  rule.value.i = v;
  return rule;
}

AlarmRule AlarmRule::Float(int state, int op, float v) {
  AlarmRule rule = Make(state, op, ALARM_VALUE_FLOAT);
  rule.value.f = v;
  return rule;
}

AlarmRule AlarmRule::String(int state, int op, const char* v) {
  AlarmRule rule = Make(state, op, ALARM_VALUE_STRING);
  rule.value.s = v;
  return rule;
}

// An ordering operator matches nothing here, although Compare would accept one for bool.
bool AlarmRule::MatchBool(bool v) const {
  if (kind != ALARM_VALUE_BOOL) return false;
  if (op == ALARM_EQUAL) return v == value.b;
  if (op == ALARM_DIFFERENT) return v != value.b;
  return false;
}

bool AlarmRule::MatchInt(int v) const { return kind == ALARM_VALUE_INT && Compare(op, v, value.i); }

bool AlarmRule::MatchFloat(float v) const { return kind == ALARM_VALUE_FLOAT && Compare(op, v, value.f); }

bool AlarmRule::MatchString(const char* v) const {
  if (kind != ALARM_VALUE_STRING || !v || !value.s) return false;
  bool equal = strcasecmp(v, value.s) == 0;
  if (op == ALARM_EQUAL) return equal;
  if (op == ALARM_DIFFERENT) return !equal;
  return false;
}
