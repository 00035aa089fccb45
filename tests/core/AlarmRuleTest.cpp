/*
 * Checks alarm rules, each built from a severity, an operator and a reference, by asking whether a
 * given value matches. Numbers take the ordering operators, booleans and text only equal and
 * different, and a rule matches only values of its own kind. A comparison that a rule does not
 * support gives false.
 */
#include <gtest/gtest.h>

#include "core/AlarmRule.h"

namespace {

// op is a plain int so that the table can also hold 0 and 8, which are no operators.
struct IntCase {
  int op;
  int value;
  bool match;
};

}  // namespace

TEST(AlarmRule, IntOperatorsCompareValueToReference) {
  // Reference 80; the value is the left operand.
  const IntCase cases[] = {{ALARM_EQUAL, 80, true},
                           {ALARM_EQUAL, 81, false},
                           {ALARM_GREATERTHAN, 81, true},
                           {ALARM_GREATERTHAN, 80, false},
                           {ALARM_LESSTHAN, 79, true},
                           {ALARM_LESSTHAN, 80, false},
                           {ALARM_GREATERTHANEQUAL, 80, true},
                           {ALARM_GREATERTHANEQUAL, 79, false},
                           {ALARM_LESSTHANEQUAL, 80, true},
                           {ALARM_LESSTHANEQUAL, 81, false},
                           {ALARM_DIFFERENT, 79, true},
                           {ALARM_DIFFERENT, 80, false},
                           {ALARM_CONTAIN, 80, false},
                           {0, 80, false},
                           {8, 80, false}};
  // Float rules run over the same table. ALARM_CONTAIN, 0 and 8 must fail although the value
  // equals the reference.
  for (const IntCase& c : cases) {
    AlarmRule rule = AlarmRule::Int(ALARM_WARNING, c.op, 80);
    EXPECT_EQ(rule.MatchInt(c.value), c.match) << "operator " << c.op << " value " << c.value;
    AlarmRule asFloat = AlarmRule::Float(ALARM_WARNING, c.op, 80.0f);
    EXPECT_EQ(asFloat.MatchFloat(static_cast<float>(c.value)), c.match) << "float operator " << c.op;
  }
}

TEST(AlarmRule, BoolAndStringRulesKnowOnlyEqualAndDifferent) {
  AlarmRule boolEqual = AlarmRule::Bool(ALARM_WARNING, ALARM_EQUAL, true);
  EXPECT_TRUE(boolEqual.MatchBool(true));
  EXPECT_FALSE(boolEqual.MatchBool(false));
  EXPECT_TRUE(AlarmRule::Bool(ALARM_WARNING, ALARM_DIFFERENT, true).MatchBool(false));
  // As numbers true is greater than false, but a boolean rule has no ordering.
  EXPECT_FALSE(AlarmRule::Bool(ALARM_WARNING, ALARM_GREATERTHAN, false).MatchBool(true));

  AlarmRule notOk = AlarmRule::String(ALARM_WARNING, ALARM_DIFFERENT, "OK");
  // Text is compared without regard to case, so "ok" does not differ from "OK".
  EXPECT_FALSE(notOk.MatchString("ok"));
  EXPECT_TRUE(notOk.MatchString("OutOfPreset"));
  // Null matches nothing, not even a rule for difference.
  EXPECT_FALSE(notOk.MatchString(nullptr));
  EXPECT_TRUE(AlarmRule::String(ALARM_WARNING, ALARM_EQUAL, "OK").MatchString("Ok"));
  EXPECT_FALSE(AlarmRule::String(ALARM_WARNING, ALARM_CONTAIN, "O").MatchString("OK"));
  EXPECT_FALSE(AlarmRule::String(ALARM_WARNING, ALARM_GREATERTHAN, "A").MatchString("B"));
}

TEST(AlarmRule, RuleNeverMatchesValueOfAnotherKind) {
  AlarmRule intRule = AlarmRule::Int(ALARM_WARNING, ALARM_EQUAL, 1);
  // True converts to 1, so without a check of the kind this rule would match.
  EXPECT_FALSE(intRule.MatchBool(true));
  EXPECT_FALSE(intRule.MatchFloat(1.0f));
  EXPECT_FALSE(intRule.MatchString("1"));
  EXPECT_FALSE(AlarmRule::Bool(ALARM_WARNING, ALARM_EQUAL, true).MatchInt(1));
}
