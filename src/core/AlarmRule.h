// One rule of an alarm source: the state it gives when a value of its own kind compares true to its reference.
// A string reference is not copied and must outlive the rule.
#pragma once

enum AlarmState { ALARM_NONE = 0, ALARM_WARNING = 1, ALARM_ERROR = 2, ALARM_COMMUNICATION = 3 };

enum AlarmOperator {
  ALARM_EQUAL = 1,
  ALARM_GREATERTHAN = 2,
  ALARM_LESSTHAN = 3,
  ALARM_GREATERTHANEQUAL = 4,
  ALARM_LESSTHANEQUAL = 5,
  ALARM_CONTAIN = 6,
  ALARM_DIFFERENT = 7
};

enum AlarmValueKind { ALARM_VALUE_BOOL = 0, ALARM_VALUE_INT = 1, ALARM_VALUE_FLOAT = 2, ALARM_VALUE_STRING = 3 };

struct AlarmRule {
  int state;
  int op;
  union {
    bool b;
    int i;
    float f;
    const char* s;
  } value;
  int kind;

  static AlarmRule Bool(int state, int op, bool v);
  static AlarmRule Int(int state, int op, int v);
  static AlarmRule Float(int state, int op, float v);
  static AlarmRule String(int state, int op, const char* v);

  // The value is the left operand; a value of another kind never matches, nor does CONTAIN.
  bool MatchBool(bool v) const;
  bool MatchInt(int v) const;
  bool MatchFloat(float v) const;
  // EQUAL and DIFFERENT ignore case; a null text matches nothing.
  bool MatchString(const char* v) const;
};
