/*
 * Tests how IAlarmSource turns a value into a state by its rules and publishes a Tag through
 * EventManager when that state changes. A setter compares the value with the rules in the order
 * they were added, the first match gives the state, and no match gives 0. Recorders and small
 * local listeners see what is published. Further tests set values from several threads at once and
 * check that listeners are called one at a time, so that a Tag stays intact while it is being
 * read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "FakeTagBuilders.h"
#include "StatusRecorder.h"
#include "WaitFor.h"
#include "core/EventManager.h"
#include "core/IAlarmSource.h"

namespace {

class IAlarmSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Needed before a source is built, as the tests compare Tags made by these builders;
    // StateStillTrackedWithoutTagBuilders withdraws them to show the other case.
    RegisterStatusTagBuilders(fake_tags::Builders());
    events_.AddListener(&recorder_);
  }
  void TearDown() override { RegisterStatusTagBuilders(nullptr); }

  EventManager events_;
  StatusRecorder recorder_;
};

using Update = StatusRecorder::Update;

}  // namespace

TEST_F(IAlarmSourceTest, FirstMatchingRuleGivesTheState) {
  IAlarmSource source(&events_, "CPU Load %");
  source.AddIntRule(ALARM_WARNING, ALARM_GREATERTHAN, 80);
  source.AddIntRule(ALARM_ERROR, ALARM_GREATERTHAN, 95);
  // 97 is above both 80 and 95, yet the warning rule was added first and wins; the error rule
  // would have to come first to be reached.
  EXPECT_TRUE(source.SetIntValue(97));
  EXPECT_EQ(source.GetState(), ALARM_WARNING);
  EXPECT_TRUE(source.SetIntValue(50));
  EXPECT_EQ(source.GetState(), 0);
  EXPECT_EQ(recorder_.Updates(), (std::vector<Update>{{{"CPU Load %", "97"}}, {{"CPU Load %", "50"}}}));
}

TEST_F(IAlarmSourceTest, PublishesOnlyWhenTheStateChanges) {
  IAlarmSource source(&events_, "RAM occupation %");
  source.AddIntRule(ALARM_WARNING, ALARM_GREATERTHAN, 80);
  EXPECT_FALSE(source.SetIntValue(10));  // state 0 as at construction: no Tag yet
  EXPECT_TRUE(source.SetIntValue(81));
  // The value moves from 81 to 85 but the state stays a warning, so nothing is sent and listeners
  // keep the 81 they were told.
  EXPECT_FALSE(source.SetIntValue(85));
  EXPECT_FALSE(source.SetIntValue(85));
  EXPECT_EQ(recorder_.Updates(), (std::vector<Update>{{{"RAM occupation %", "81"}}}));
}

TEST_F(IAlarmSourceTest, TagCarriesEveryRuleAsTrigger) {
  IAlarmSource source(&events_, "Storage");
  source.AddStringRule(ALARM_WARNING, ALARM_DIFFERENT, "OK");
  source.AddStringRule(ALARM_ERROR, ALARM_EQUAL, "Failed");
  IXML_Node* tag = nullptr;
  struct Keep : StatusUpdateEventListener {
    IXML_Node** out;
    // Keeps the pointer beyond the callback, so the checks below look at the Tag after the
    // publication has ended.
    void OnStatusUpdate(const std::vector<IXML_Node*>& tags) override { *out = tags[0]; }
    void OnSendNotification(const char*, IXML_Node*, int) override {}
  } keep;
  keep.out = &tag;
  events_.AddListener(&keep);
  EXPECT_TRUE(source.SetStringValue("Failed"));  // first rule (different from OK) wins
  EXPECT_EQ(source.GetState(), ALARM_WARNING);
  ASSERT_NE(tag, nullptr);
  // Two children come before the triggers, which follow in rule order: index 2 is the warning rule
  // with cat 1, index 3 the error rule with cat 2.
  ASSERT_EQ(tag->GetNbChilds(), 4);
  EXPECT_STREQ(tag->GetChild(2)->GetAttributeStringRef("cat"), "1");
  EXPECT_EQ(fake_tags::ChildText(tag, "Value"), "Failed");
  EXPECT_STREQ(tag->GetChild(3)->GetAttributeStringRef("cat"), "2");
  char* second = tag->GetChild(3)->GetText();
  EXPECT_STREQ(second, "Failed");
  // GetText hands over a buffer that the caller has to free, unlike the attribute reference read
  // above.
  DeleteXMLBuffer(second);
}

TEST_F(IAlarmSourceTest, BoolTagShowsTrueWhenBuiltAndDigitsAfterwards) {
  IAlarmSource source(&events_, "CameraInactive");
  source.AddBoolRule(ALARM_WARNING, ALARM_EQUAL, true);
  // Each of the three calls flips the state and is published. The first value is written when the
  // Tag is built and reads true; the later ones rewrite it and read 0 and 1.
  source.SetBoolValue(true);
  source.SetBoolValue(false);
  source.SetBoolValue(true);
  EXPECT_EQ(recorder_.Updates(),
            (std::vector<Update>{{{"CameraInactive", "true"}}, {{"CameraInactive", "0"}}, {{"CameraInactive", "1"}}}));
}

TEST_F(IAlarmSourceTest, SourceWithoutRulesOrManagerNeverPublishes) {
  IAlarmSource noRules(&events_, "Nothing");
  // With no rule to match, the state stays at its initial 0 whatever the value, so there is never
  // a change to report.
  EXPECT_FALSE(noRules.SetIntValue(1000));
  IAlarmSource silent(nullptr, "Silent");
  silent.AddIntRule(ALARM_WARNING, ALARM_GREATERTHAN, 0);
  // The return value tells of the state change, not of a delivery: it is true here although there
  // is no manager to publish through.
  EXPECT_TRUE(silent.SetIntValue(3));
  EXPECT_EQ(silent.GetState(), ALARM_WARNING);
  EXPECT_FALSE(silent.Notify(nullptr));
  EXPECT_TRUE(recorder_.Updates().empty());
}

TEST_F(IAlarmSourceTest, StateStillTrackedWithoutTagBuilders) {
  // Withdrawn before the source is made; the rule is still evaluated and the change reported,
  // while the recorder gets nothing.
  RegisterStatusTagBuilders(nullptr);
  IAlarmSource source(&events_, "CPU Load %");
  source.AddIntRule(ALARM_WARNING, ALARM_GREATERTHAN, 80);
  EXPECT_TRUE(source.SetIntValue(90));
  EXPECT_EQ(source.GetState(), ALARM_WARNING);
  EXPECT_TRUE(recorder_.Updates().empty());
}

TEST_F(IAlarmSourceTest, GetRuleIsBoundsChecked) {
  IAlarmSource source(&events_, "x");
  source.AddIntRule(ALARM_WARNING, ALARM_GREATERTHAN, 80);
  source.AddIntRule(ALARM_ERROR, ALARM_GREATERTHAN, 95);
  // Two rules make 0 and 1 the valid indexes, so -1 and 2 are the nearest ones outside on either
  // side.
  EXPECT_EQ(source.GetRule(-1), nullptr);
  EXPECT_EQ(source.GetRule(2), nullptr);
  ASSERT_NE(source.GetRule(1), nullptr);
  EXPECT_EQ(source.GetRule(1)->value.i, 95);
}

TEST_F(IAlarmSourceTest, ConcurrentSettersPublishOncePerChange) {
  IAlarmSource source(&events_, "Shared");
  source.AddBoolRule(ALARM_WARNING, ALARM_EQUAL, true);
  std::vector<std::thread> threads;
  // All eight set the same value, so one of them changes the state from 0 to a warning. Comparing
  // and storing the state must be one step, or two threads could both see the old state and
  // publish twice.
  for (int t = 0; t < 8; ++t) threads.emplace_back([&source] { source.SetBoolValue(true); });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(recorder_.Updates().size(), 1u);
}

// Listeners run with the list's mutex held: two publications never overlap in a listener.
TEST(EventManager, ListenersRunUnderTheListLock) {
  EventManager events;
  struct Blocking : StatusUpdateEventListener {
    std::atomic<int> inside{0};
    std::atomic<int> maxInside{0};
    std::atomic<bool> firstEntered{false};
    std::atomic<bool> release{false};
    void OnStatusUpdate(const std::vector<IXML_Node*>&) override {
      int now = ++inside;
      if (now > maxInside) maxInside = now;
      // The exchange lets just the first caller block here. A second one would pass straight
      // through, so an overlap would show as a maxInside of 2 instead of a deadlock.
      if (!firstEntered.exchange(true)) {
        while (!release) std::this_thread::yield();
      }
      --inside;
    }
    void OnSendNotification(const char*, IXML_Node*, int) override {}
  } listener;
  events.AddListener(&listener);
  std::vector<IXML_Node*> none;
  std::thread first([&] { events.NotifyStatus(none); });
  ASSERT_TRUE(WaitFor([&] { return listener.firstEntered.load(); }));
  std::atomic<bool> secondStarted{false};
  std::thread second([&] {
    secondStarted = true;
    events.NotifyStatus(none);
  });
  ASSERT_TRUE(WaitFor([&] { return secondStarted.load(); }));
  // Gives the second thread time to reach the listener while the first is still held inside it;
  // without the list lock it would be counted now.
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();
  listener.release = true;
  first.join();
  second.join();
  EXPECT_EQ(listener.maxInside.load(), 1);
}

TEST(EventManager, NotifyEventReachesListenersInOrder) {
  EventManager events;
  StatusRecorder a;
  StatusRecorder b;
  events.AddListener(&a);
  events.AddListener(&b);
  events.NotifyEvent("BackUpNotification", nullptr, 9);
  EXPECT_EQ(a.Notifications(), (std::vector<std::pair<std::string, int>>{{"BackUpNotification", 9}}));
  EXPECT_EQ(b.Notifications().size(), 1u);
}

// Listeners read the Tag while other threads keep changing the same source: the Tag must not be rewritten
// under them (a rewrite frees the old value text; the sanitizer reports the stale read).
TEST_F(IAlarmSourceTest, TagIsNotRewrittenWhileListenersReadIt) {
  struct Reader : StatusUpdateEventListener {
    std::atomic<long> length{0};
    void OnStatusUpdate(const std::vector<IXML_Node*>& tags) override {
      // Twenty reads per call widen the time in which another thread's setter could replace the
      // text being read.
      for (int i = 0; i < 20; ++i) length += static_cast<long>(fake_tags::ChildText(tags[0], "Value").size());
    }
    void OnSendNotification(const char*, IXML_Node*, int) override {}
  } reader;
  // A value setter that frees the old Value element, so that a read of a stale one cannot go unnoticed.
  StatusTagBuilders replacing = *fake_tags::Builders();
  replacing.setInt = [](IXML_Node* tag, int v) {
    tag->DeleteChild("Value");
    tag->AddChild(CreateXMLNode("Value", std::to_string(v).c_str()));
  };
  RegisterStatusTagBuilders(&replacing);
  EventManager events;
  events.AddListener(&reader);
  IAlarmSource source(&events, "Toggled");
  source.AddIntRule(ALARM_WARNING, ALARM_GREATERTHAN, 80);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&source, t] {
      // Up to i = 80 a thread alternates between a small number and a ten-digit one, on either
      // side of the rule's 80, so the state keeps flipping and Tags are published. Adding t gives
      // neighbouring threads opposite parity, so they pull the state in different directions.
      for (int i = 0; i < 300; ++i) source.SetIntValue(((i + t) % 2) ? 1000000000 + i : i);
    });
  }
  for (std::thread& t : threads) t.join();
  // Done once the threads have been joined, because their setters use the registered builders, and
  // before replacing goes out of scope.
  RegisterStatusTagBuilders(fake_tags::Builders());
  EXPECT_GT(reader.length.load(), 0);
}
