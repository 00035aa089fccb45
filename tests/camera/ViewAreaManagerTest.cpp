#include <gtest/gtest.h>

#include <vector>

#include "FakeTagBuilders.h"
#include "LogSettle.h"
#include "StatusRecorder.h"
#include "WaitFor.h"
#include "camera/ViewAreaManager.h"
#include "core/EventManager.h"
#include "core/FailsafeManager.h"
#include "foundation/LogVocabulary.h"

namespace {

class ViewAreaManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterStatusTagBuilders(fake_tags::Builders());
    events_.AddListener(&recorder_);
    SettledLogCapture();
  }
  void TearDown() override {
    FailsafeManager::GetInstance()->SetFailsafe(FAILSAFE_VIEW_AREA, false);
    RegisterStatusTagBuilders(nullptr);
  }
  bool ViewFailsafe() { return FailsafeManager::GetInstance()->IsFailsafe(FAILSAFE_VIEW_AREA); }

  EventManager events_;
  StatusRecorder recorder_;
  ViewAreaManager manager_{&events_};
};

}  // namespace

TEST_F(ViewAreaManagerTest, StateWordBitsAndFailsafe) {
  const struct {
    bool changed;
    bool tooSmall;
    int bit1;
    int bit2;
    bool failsafe;
    const char* text;
  } cases[] = {{true, false, 1, 0, true, "ViewAreaPropertiesChanged"},
               {false, true, 0, 1, true, "ViewAreaInvalidDimension"},
               {true, true, 1, 1, true, "ViewAreaInvalidDimension"},
               {false, false, 0, 0, false, "OK"}};
  for (const auto& c : cases) {
    manager_.SetViewAreaFailsafe(c.changed, c.tooSmall);
    EXPECT_EQ(manager_.TestStateBit(1), c.bit1) << c.text;
    EXPECT_EQ(manager_.TestStateBit(2), c.bit2) << c.text;
    EXPECT_EQ(manager_.TestStateBit(0), 0);
    EXPECT_EQ(ViewFailsafe(), c.failsafe) << c.text;
    EXPECT_STREQ(manager_.GetAlarm().GetStateText(), c.text);
  }
  // Published only between "OK" and any other text.
  EXPECT_EQ(recorder_.Updates(), (std::vector<StatusRecorder::Update>{{{"ViewAreaStatus", "ViewAreaPropertiesChanged"}},
                                                                      {{"ViewAreaStatus", "OK"}}}));
}

TEST_F(ViewAreaManagerTest, TooSmallViewLogsIncreaseRequest) {
  manager_.SetViewAreaFailsafe(false, true);
  // Records of earlier tests may still arrive: look for this change's pair.
  std::vector<LogRecord> records;
  auto last = [&records] {
    return !records.empty() && records.back().freeText == "Change status from OK to ViewAreaInvalidDimension.";
  };
  ASSERT_TRUE(WaitFor([&] {
    records = ProcessLoggerCapture().WaitFor(0, "ViewArea");
    return last();
  }));
  ASSERT_GE(records.size(), 2u);
  const LogRecord& increase = records[records.size() - 2];
  EXPECT_EQ(increase.event.code, 16004);
  EXPECT_EQ(increase.freeText, "ViewAreaManager increase view area dimension.");
  EXPECT_EQ(records.back().event.type, LogTypeStatus);
}
