/*
 * These tests cover how the view area manager turns two problem flags into state bits, an alarm
 * text, a failsafe and log records, and how view area records are copied, read from XML and
 * compared. The fixture tests drive one manager whose status updates go through an event manager
 * to a recorder. The failsafe lives in a process-wide singleton, so it has to be cleared between
 * tests. The remaining tests need no fixture and work on plain records, where separate "known"
 * flags decide which values count in a comparison.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FakeTagBuilders.h"
#include "LogSettle.h"
#include "StatusRecorder.h"
#include "WaitFor.h"
#include "camera/ViewAreaManager.h"
#include "core/EventManager.h"
#include "core/FailsafeManager.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogVocabulary.h"

namespace {

// The manager is given the address of the event manager, so the event manager is declared first:
// it is then built before the manager and destroyed after it.
class ViewAreaManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterStatusTagBuilders(fake_tags::Builders());
    events_.AddListener(&recorder_);
    SettledLogCapture();
  }
  void TearDown() override {
    // The singleton outlives the fixture, so a failsafe left set here would still be seen by the
    // next test.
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
    // When both flags are set, both bits are set but the text names only the dimension problem,
    // which takes precedence.
    const char* text;
  } cases[] = {{true, false, 1, 0, true, "ViewAreaPropertiesChanged"},
               {false, true, 0, 1, true, "ViewAreaInvalidDimension"},
               {true, true, 1, 1, true, "ViewAreaInvalidDimension"},
               {false, false, 0, 0, false, "OK"}};
  // The rows run in order on one manager, so each starts from the state the last one left. Row one
  // leaves "OK" and publishes, rows two and three move between problem texts and publish nothing,
  // and row four returns to "OK" and publishes: four calls, two updates.
  for (const auto& c : cases) {
    manager_.SetViewAreaFailsafe(c.changed, c.tooSmall);
    EXPECT_EQ(manager_.TestStateBit(1), c.bit1) << c.text;
    EXPECT_EQ(manager_.TestStateBit(2), c.bit2) << c.text;
    EXPECT_EQ(manager_.TestStateBit(0), 0);
    EXPECT_EQ(ViewFailsafe(), c.failsafe) << c.text;
    EXPECT_STREQ(manager_.GetAlarm().GetStateText(), c.text);
    // This follows the text, not bit 1: in the third row bit 1 is set, yet the alarm does not
    // count as a properties change.
    EXPECT_EQ(manager_.GetAlarm().IsPropertiesChanged(), std::string(c.text) == "ViewAreaPropertiesChanged");
  }
  // Published only between "OK" and any other text.
  EXPECT_EQ(recorder_.Updates(), (std::vector<StatusRecorder::Update>{{{"ViewAreaStatus", "ViewAreaPropertiesChanged"}},
                                                                      {{"ViewAreaStatus", "OK"}}}));
}

TEST_F(ViewAreaManagerTest, TooSmallViewLogsIncreaseRequest) {
  manager_.SetViewAreaFailsafe(false, true);
  // Records of earlier tests may still arrive: look for this change's pair.
  std::vector<LogRecord> records;
  // The status change is the later record of the pair, so once it is last, the increase request
  // must already be there.
  auto last = [&records] {
    return !records.empty() && records.back().freeText == "Change status from OK to ViewAreaInvalidDimension.";
  };
  ASSERT_TRUE(WaitFor([&] {
    records = ProcessLoggerCapture().WaitFor(0, "ViewArea");
    return last();
  }));
  // Asserted, not just expected: with a single record the index below would wrap around, as the
  // size is unsigned.
  ASSERT_GE(records.size(), 2u);
  const LogRecord& increase = records[records.size() - 2];
  EXPECT_EQ(increase.event.code, 16004);
  EXPECT_EQ(increase.freeText, "ViewAreaManager increase view area dimension.");
  EXPECT_EQ(records.back().event.type, LogTypeStatus);
}

// A copy takes everything, the resolution too; a source without values leaves the copy without them.
TEST(ViewAreaCopy, TakesNameChannelAndEveryValue) {
  ViewArea source;
  source.name = "Crossing";
  source.enabled = true;
  source.channelId = 3;
  source.info = std::make_unique<ChannelInfo>();
  source.info->resolution = "1280x720";
  source.info->width = 1280;
  source.info->height = 720;
  source.info->rotation = 90;
  source.info->mirrorEnabled = true;
  // The mirror flag is left unset although mirroring is enabled, to show that the copy takes the
  // flag as it is and does not derive it from the value.
  source.info->sizeKnown = source.info->rotationKnown = true;
  ViewArea copy;
  copy.CopyFrom(source);
  EXPECT_EQ(copy.name, "Crossing");
  EXPECT_TRUE(copy.enabled);
  EXPECT_EQ(copy.channelId, 3);
  ASSERT_NE(copy.info, nullptr);
  // The copy owns its own info, so changing or destroying the source cannot affect it.
  EXPECT_NE(copy.info.get(), source.info.get());
  const ChannelInfo info = copy.ReadInfo();
  EXPECT_EQ(info.resolution, "1280x720");
  EXPECT_EQ(info.width, 1280);
  EXPECT_EQ(info.height, 720);
  EXPECT_EQ(info.rotation, 90);
  EXPECT_TRUE(info.mirrorEnabled);
  EXPECT_TRUE(info.sizeKnown && info.rotationKnown);
  EXPECT_FALSE(info.mirrorKnown);
  // Copying onto itself must not drop the info before it has been read.
  copy.CopyFrom(copy);
  EXPECT_EQ(copy.ReadInfo().width, 1280);
  ViewArea empty;
  copy.CopyFrom(empty);
  EXPECT_EQ(copy.info, nullptr);
  EXPECT_EQ(copy.channelId, 0);
}

// A stored view area's value that the file lacks or holds as something else (a size of none, a word for a
// number or a flag) was never stored: it is not compared, so the view, the same on every value read, has not
// changed.
TEST(ViewAreaFromXml, AValueThatIsNoValueIsNotCompared) {
  const struct {
    const char* properties;
    // Width and height share one flag: a bad value in either makes the whole size unknown, while
    // rotation and mirroring are judged separately.
    bool sizeKnown;
    bool rotationKnown;
    bool mirrorKnown;
  } cases[] = {
      {"Width=\"640\" Height=\"480\" Rotation=\"90\" MirrorEnabled=\"true\"", true, true, true},
      {"Width=\"abc\" Height=\"480\" Rotation=\"90\" MirrorEnabled=\"true\"", false, true, true},
      {"Width=\"0\" Height=\"480\" Rotation=\"90\" MirrorEnabled=\"true\"", false, true, true},
      {"Width=\"640\" Height=\"\" Rotation=\"90\" MirrorEnabled=\"true\"", false, true, true},
      {"Width=\"640x\" Height=\"480\" Rotation=\"90\" MirrorEnabled=\"true\"", false, true, true},
      {"Width=\"640\" Height=\"480\" Rotation=\"ninety\" MirrorEnabled=\"true\"", true, false, true},
      {"Width=\"640\" Height=\"480\" Rotation=\"90\" MirrorEnabled=\"maybe\"", true, true, false},
      {"Width=\"640\" Height=\"480\"", true, false, false},
  };
  // The live view matches the first row on every value and knows all of them, so any difference
  // found later could come only from a value that should have been skipped.
  ViewArea live;
  live.info = std::make_unique<ChannelInfo>();
  live.info->width = 640;
  live.info->height = 480;
  live.info->rotation = 90;
  live.info->mirrorEnabled = true;
  live.info->sizeKnown = live.info->rotationKnown = live.info->mirrorKnown = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.properties);
    const std::string text = std::string("<ViewArea ID=\"1\" Name=\"View\" Enabled=\"1\"><Properties ") + c.properties +
                             " /></ViewArea>";
    std::unique_ptr<IXML_Node> stored(ImportXMLNode(text.c_str()));
    ASSERT_NE(stored, nullptr);
    ViewArea reference;
    // An unusable property does not reject the element: the read succeeds and only that value's
    // flag stays false.
    ASSERT_TRUE(ViewAreaManager::ViewAreaFromXml(&reference, stored.get()));
    const ChannelInfo info = reference.ReadInfo();
    EXPECT_EQ(info.sizeKnown, c.sizeKnown);
    EXPECT_EQ(info.rotationKnown, c.rotationKnown);
    EXPECT_EQ(info.mirrorKnown, c.mirrorKnown);
    // With Width "abc", for example, the size is skipped, while rotation 90 and mirroring true are
    // still compared and agree.
    EXPECT_TRUE(ViewAreaManager::SameViewArea(&reference, &live));
  }
}
