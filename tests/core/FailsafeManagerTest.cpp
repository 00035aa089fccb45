/*
 * Drives FailsafeManagerImpl through its setters and checks three outputs: the bit mask, the log
 * records, and the status updates sent through an EventManager. A setter changes bits of the mask,
 * and a real change is logged; after CreateTriggers it is also published to the listeners. The
 * fixture attaches a recorder to the event manager, but most tests never create the triggers and
 * look at mask and log alone. Expected mask values are decimal sums of the cause bits.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeTagBuilders.h"
#include "LogSettle.h"
#include "StatusRecorder.h"
#include "core/EventManager.h"
#include "core/FailsafeManagerImpl.h"
#include "foundation/LogVocabulary.h"

namespace {

class FailsafeManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    capture_ = &SettledLogCapture();
    RegisterStatusTagBuilders(fake_tags::Builders());
    events_.AddListener(&recorder_);
  }
  // The builders are registered through a free function and not in the fixture, so they are
  // withdrawn here to keep them from reaching the next test.
  void TearDown() override { RegisterStatusTagBuilders(nullptr); }

  // The failsafe records logged so far; expected tells how many must have arrived.
  std::vector<LogRecord> Logged(size_t expected) { return capture_->WaitFor(expected, "FailsafeManagement"); }

  LogCapture* capture_ = nullptr;
  EventManager events_;
  StatusRecorder recorder_;
  // Declared after events_ and therefore destroyed before it, since CreateTriggers is given a
  // pointer to events_.
  FailsafeManagerImpl failsafe_;
};

using Update = StatusRecorder::Update;

}  // namespace

TEST_F(FailsafeManagerTest, SettingTwiceLogsOnceAndClearingLogsEvent) {
  EXPECT_TRUE(failsafe_.SetFailsafe(FAILSAFE_PTZ_PRESET, true));
  // The bit is already on, so the call reports no change and adds no record: three calls leave two
  // records.
  EXPECT_FALSE(failsafe_.SetFailsafe(FAILSAFE_PTZ_PRESET, true));
  EXPECT_TRUE(failsafe_.SetFailsafe(FAILSAFE_PTZ_PRESET, false));
  std::vector<LogRecord> records = Logged(2);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].event.code, 2006);
  EXPECT_EQ(records[0].event.type, LogTypeError);
  EXPECT_EQ(records[0].freeText, "Failsafe=128. 'PtZPreset Failsafe'=1");
  EXPECT_EQ(records[1].event.type, LogTypeEvent);
  EXPECT_EQ(records[1].freeText, "Failsafe=0.");
  EXPECT_EQ(failsafe_.GetFailsafeMask(), 0);
}

TEST_F(FailsafeManagerTest, ChangeLogListsCausesInBitOrder) {
  failsafe_.SetInvalidPresence(true, -1, -1);
  failsafe_.SetFailsafeBits(FAILSAFE_LOW_FPS, true, 7, 42);
  std::vector<LogRecord> records = Logged(2);
  ASSERT_EQ(records.size(), 2u);
  // 65 is 1 for the invalid presence plus 64 for the low frame rate.
  EXPECT_EQ(records[1].freeText, "Failsafe=65. 'Invalid Presence'=1 'Low FPS'=1");
  EXPECT_EQ(records[1].laneId, 42);  // the log value travels in the lane column
  EXPECT_TRUE(failsafe_.IsInvalidPresence());
  // One bit of the argument is enough: the low frame rate is set, motion is not, and the answer is
  // still true.
  EXPECT_TRUE(failsafe_.IsFailsafe(FAILSAFE_LOW_FPS | FAILSAFE_MOTION));
  EXPECT_FALSE(failsafe_.IsMotionDetected());
}

TEST_F(FailsafeManagerTest, LowFrameRateThreshold) {
  EXPECT_FLOAT_EQ(failsafe_.GetLowFpsThreshold(), 4.0f);
  // The four calls give five records: 3.9 sets the bit and logs the measurement (2007) and the
  // change (2006), 3.0 logs nothing, 4.0 logs the clearing alone, and -1 logs a pair again.
  failsafe_.CheckFps(3.9f);
  failsafe_.CheckFps(3.0f);   // already set: nothing new
  failsafe_.CheckFps(4.0f);   // not below: cleared
  failsafe_.CheckFps(-1.0f);  // no frame rate counts as below
  std::vector<LogRecord> records = Logged(5);
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[0].event.code, 2007);
  EXPECT_EQ(records[0].freeText, "Current FPS of 3.900000 is below Low FPS Threshold of 4.000000");
  EXPECT_EQ(records[1].event.code, 2006);
  EXPECT_EQ(records[1].freeText, "Failsafe=64. 'Low FPS'=1");
  EXPECT_EQ(records[2].event.code, 2006);
  EXPECT_EQ(records[2].event.type, LogTypeEvent);
  EXPECT_EQ(records[3].event.code, 2007);
  EXPECT_EQ(records[4].event.code, 2006);
  EXPECT_TRUE(failsafe_.IsFailsafe(FAILSAFE_LOW_FPS));

  failsafe_.SetLowFpsThreshold(2.0f);
  // 3.0 was below the old threshold of 4 but is not below 2, so this check clears the bit left on
  // above; the default threshold keeps its value.
  failsafe_.CheckFps(3.0f);
  EXPECT_FALSE(failsafe_.IsFailsafe(FAILSAFE_LOW_FPS));
  EXPECT_FLOAT_EQ(failsafe_.GetDefaultLowFpsThreshold(), 4.0f);
}

TEST_F(FailsafeManagerTest, InitBitFollowsAnyOfTheThreeCauses) {
  failsafe_.SetInitCause1(true, -1, -1);
  failsafe_.SetImageProcessingInit(true, -1, -1);
  EXPECT_TRUE(failsafe_.IsInitializing());
  // Two causes share one bit, so clearing the first must not clear the bit while image processing
  // is still initializing.
  failsafe_.SetInitCause1(false, -1, -1);
  EXPECT_TRUE(failsafe_.IsInitializing());
  failsafe_.SetImageProcessingInit(false, -1, -1);
  EXPECT_FALSE(failsafe_.IsInitializing());
  failsafe_.SetInitCause2(true, -1, -1);
  EXPECT_EQ(failsafe_.GetFailsafeMask(), FAILSAFE_INITIALIZING);
}

TEST_F(FailsafeManagerTest, ChangesPublishedOnlyOnceTriggersExist) {
  failsafe_.SetVibrationDetection(true);  // before the triggers: logged, not published
  EXPECT_TRUE(recorder_.Updates().empty());
  failsafe_.CreateTriggers(&events_);
  failsafe_.SetImageProcessingInit(true, -1, -1);
  failsafe_.SetMotionDetection(true);
  failsafe_.SetImageProcessingInit(false, -1, -1);
  failsafe_.SetFailsafe(FAILSAFE_VIEW_AREA, true);
  // The sums show the bits: 20 is 16 for vibration plus 4 for initializing, motion adds 32 to give
  // 52, the end of initializing leaves 48, and the view area adds 256 to give 304. The vibration
  // set before the triggers existed comes along with the first update. The view area has no named
  // entry here, so it shows in the number alone.
  EXPECT_EQ(recorder_.Updates(), (std::vector<Update>{
                                     {{"Failsafe", "20"}, {"CameraInit", "true"}, {"VibrationDetection", "true"}},
                                     {{"Failsafe", "52"}, {"MotionDetection", "true"}},
                                     {{"Failsafe", "48"}, {"CameraInit", "0"}},
                                     {{"Failsafe", "304"}},
                                 }));
}

TEST_F(FailsafeManagerTest, OneStaticInstance) {
  EXPECT_NE(::FailsafeManager::GetInstance(), nullptr);
  EXPECT_EQ(::FailsafeManager::GetInstance(), ::FailsafeManager::GetInstance());
}

TEST_F(FailsafeManagerTest, ClearingACauseThatIsNotSetChangesNothing) {
  struct Case {
    int set;    // causes on before
    int clear;  // causes cleared, none of them on
  };
  const Case cases[] = {
      {0, FAILSAFE_PTZ_PRESET},
      {FAILSAFE_LOW_FPS, FAILSAFE_PTZ_PRESET},
      {FAILSAFE_LOW_FPS | FAILSAFE_INVALID_PRESENCE, FAILSAFE_PTZ_PRESET | FAILSAFE_MOTION},
  };
  for (const Case& c : cases) {
    FailsafeManagerImpl failsafe;
    if (c.set != 0) {
      ASSERT_TRUE(failsafe.SetFailsafe(c.set, true));
    }
    EXPECT_FALSE(failsafe.SetFailsafe(c.clear, false)) << c.set << " " << c.clear;
    // Repeated to show that the first refused clearing left no trace that would make a second one
    // count as a change.
    EXPECT_FALSE(failsafe.SetFailsafe(c.clear, false)) << "again: " << c.set << " " << c.clear;
    EXPECT_EQ(failsafe.GetFailsafeMask(), c.set) << c.clear;
  }
}
