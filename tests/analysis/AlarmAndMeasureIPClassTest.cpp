/*
 * Exercises the check of the interface record and the way AlarmAndMeasureIPClass forwards calls to
 * its callbacks. Probe fills in the remaining virtual methods so that the class can be built,
 * recording callbacks store their arguments in g_calls, and ModuleEventCapture collects the events
 * written meanwhile. The tests tell three outcomes apart: a plain forward, a refusal that is
 * reported but returned normally, and an empty or throwing callback that ends in an event and a
 * thrown 0. g_calls and g_result are shared and not reset between tests, so a test that depends on
 * g_result sets it first.
 */
#include "analysis/parking/AlarmAndMeasureIPClass.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ModuleEventCapture.h"
#include "analysis/parking/IPClassInterface.h"

namespace {

class Probe : public AlarmAndMeasureIPClass {
 public:
  using AlarmAndMeasureIPClass::AlarmAndMeasureIPClass;
  void Idle() override {}
  void Start() override {}
  int CheckActivation(IPStatusSink*) override { return 0; }
  void ReportMode() override {}
  void UpdateIncidentState() override {}
};

// Arguments of the latest recorded call. SetAlarm and GetIPAdjacence replace the whole record,
// while SetImage changes only the name and leaves the rest from earlier calls.
struct Calls {
  void* userData = nullptr;
  IPClass* object = nullptr;
  std::vector<int> args;
  std::string name;
};
Calls g_calls;
int g_result = 0;

int SetAlarm(void* user, IPClass* object, const char* name, int a, int b, int c, int d, int64_t time) {
  // The time is narrowed to int to share one vector with the other arguments, so tests must pass
  // values that fit.
  g_calls = {user, object, {a, b, c, d, static_cast<int>(time)}, name};
  return g_result;
}
int GetIPAdjacence(void* user, IPClass* object, int a, int c) {
  g_calls = {user, object, {a, c}, ""};
  // Differs from the 3 that g_result holds in the forwarding test, so the two answers cannot be
  // confused.
  return 7;
}
int SetImage(int, int, const char* name, int, void*) {
  g_calls.name = name;
  return g_result;
}
// Throws something other than 0, so a 0 caught by the test must come from the class and not from
// this callback.
int Throwing(int, int, int, int, void*) { throw 5; }

}  // namespace

TEST(CheckIPClassInterface, AcceptsOnlyTheCurrentSizeAndVersion) {
  // Each refused row departs from the accepted record in one respect only, which ties its text to
  // that one check.
  struct Case {
    bool present;
    int size;
    int version;
    int expected;
    const char* text;
  } cases[] = {
      {true, 100, 20040210, 1, nullptr},
      {false, 100, 20040210, 0, "CheckIPClassInterface data=NULL"},
      {true, 96, 20040210, 0, "CheckIPClassInterface structure size error"},
      {true, 100, 20040211, 0, "CheckIPClassInterface IPClass interface version error"},
  };
  for (const Case& c : cases) {
    // A fresh capture per row keeps one row's events out of the next row's count.
    ModuleEventCapture events;
    IPClassInterface record{};
    record.size = c.size;
    record.version = c.version;
    EXPECT_EQ(CheckIPClassInterface(c.present ? &record : nullptr), c.expected) << c.size << " " << c.version;
    if (c.text == nullptr) {
      EXPECT_TRUE(events.All().empty());
    } else {
      ASSERT_EQ(events.All().size(), 1u);
      EXPECT_EQ(events.All()[0].text, c.text);
      EXPECT_EQ(events.All()[0].module, "AppAnalyserLib");
    }
  }
  EXPECT_EQ(IsModuleSignature(3022004), 1);
  EXPECT_EQ(IsModuleSignature(3022005), 0);
}

TEST(AlarmAndMeasureIPClass, ForwardsToTheCallbacksWithTheirOwnArgumentOrder) {
  ModuleEventCapture events;
  int user = 0;
  IPClassCallbacks callbacks{};
  callbacks.setAlarm = &SetAlarm;
  callbacks.getIPAdjacence = &GetIPAdjacence;
  Probe probe(&user, callbacks);

  // Neither 0, which means refusal, nor 1, so the test also shows that the answer is passed back
  // unchanged.
  g_result = 3;
  EXPECT_EQ(probe.setAlarm("Fog", 1, 2, 3, 4, 99), 3);
  EXPECT_EQ(g_calls.userData, &user);
  EXPECT_EQ(g_calls.object, static_cast<IPClass*>(&probe));
  EXPECT_EQ(g_calls.args, (std::vector<int>{1, 2, 3, 4, 99}));
  EXPECT_EQ(g_calls.name, "Fog");

  // The middle argument is not handed on.
  EXPECT_EQ(probe.getIPAdjacence(10, 20, 30), 7);
  EXPECT_EQ(g_calls.args, (std::vector<int>{10, 30}));
  EXPECT_TRUE(events.All().empty());
}

TEST(AlarmAndMeasureIPClass, RefusedAlarmIsReportedOnceWithoutThrowing) {
  ModuleEventCapture events;
  IPClassCallbacks callbacks{};
  callbacks.setAlarm = &SetAlarm;
  callbacks.setImageMethod = &SetImage;
  Probe probe(nullptr, callbacks);
  // With 0 the callbacks refuse: each forward returns that 0 and writes one event naming the alarm
  // or image.
  g_result = 0;
  EXPECT_EQ(probe.setAlarm("Fog", 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(probe.setImageMethod(0, 0, "snap", 0, nullptr), 0);
  EXPECT_EQ(events.Texts(), (std::vector<std::string>{"AlarmAndMeasureIPClass::setAlarm Problem setting Fog alarm",
                                                      "AlarmAndMeasureIPClass::setImageMethod Problem setting Image : snap"}));
}

TEST(AlarmAndMeasureIPClass, EmptyOrThrowingCallbackThrowsZeroAfterItsErrorText) {
  IPClassCallbacks callbacks{};
  // The only callback set; the other four rows meet empty entries, and both causes must end the
  // same way.
  callbacks.getImageMethod = &Throwing;
  Probe probe(nullptr, callbacks);
  struct Case {
    const char* text;
    void (*call)(Probe&);
  } cases[] = {
      {"AlarmAndMeasureIPClass::setAlarm error", [](Probe& p) { p.setAlarm("x", 0, 0, 0, 0, 0); }},
      {"AlarmAndMeasureIPClass::getAlarm error", [](Probe& p) { p.getAlarm(0, 0, 0); }},
      {"AlarmAndMeasureIPClass::getLaneAdjacence error", [](Probe& p) { p.getLaneAdjacence(0, 0, 0); }},
      {"AlarmAndMeasureIPClass::setImageToDoMethod error", [](Probe& p) { p.setImageToDoMethod(0, 0, "x", 0); }},
      {"AlarmAndMeasureIPClass::getImageMethod error", [](Probe& p) { p.getImageMethod(0, 0, 0, 0, nullptr); }},
  };
  for (const Case& c : cases) {
    ModuleEventCapture events;
    // Stays -1 if nothing is thrown, and would become 5 if the callback's own exception slipped
    // through.
    int thrown = -1;
    try {
      c.call(probe);
    } catch (int value) {
      thrown = value;
    }
    EXPECT_EQ(thrown, 0) << c.text;
    EXPECT_EQ(events.Texts(), std::vector<std::string>{c.text});
    // The EXPECT above carries on after a failure, so this stops the test before an empty list is
    // indexed.
    ASSERT_FALSE(events.All().empty());
    EXPECT_EQ(events.All()[0].code, ModuleEventLog::kFatal);
  }
  // Without callbacks the measure and relay forwards answer 0 instead of calling through null.
  EXPECT_EQ(probe.setMeasure(nullptr), 0);
  EXPECT_EQ(probe.relay(1, 2, 3), 0);
}
