#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "FakeTagBuilders.h"
#include "StatusRecorder.h"
#include "CameraPlatformSupport.h"
#include "camera/ViewAreaManager.h"
#include "core/EventManager.h"
#include "core/FailsafeManager.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/ManualTimeSource.h"

namespace {

void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

std::string Read(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A stand-in for dbus-send that prints, for each channel, what the streamer would answer (files set by tests), and
// counts its runs.
class ViewAreaStreamerTest : public camera_test::PlatformFixture {
 protected:
  void SetUp() override {
    StartPlatform(false);
    RegisterStatusTagBuilders(fake_tags::Builders());
    events_.AddListener(&recorder_);
    MakeDirs(root_("/streamer").c_str());
    tool_ = root_("/streamer/dbus-send");
    Write(tool_,
          "#!/bin/sh\n"
          "echo run >> \"" + root_("/streamer/runs") + "\"\n"
          "for a in \"$@\"; do case \"$a\" in\n"
          "  string:camera=*) cat \"" + root_("/streamer") + "/size${a#string:camera=}\" 2>/dev/null;;\n"
          "  /com/vuro/Streamer/Video/Channel/*) cat \"" + root_("/streamer") + "/props${a##*/}\" 2>/dev/null;;\n"
          "esac; done\n");
    chmod(tool_.c_str(), 0755);
    SetView(1, 640, 480, 0, false);
    manager_ = std::make_unique<ViewAreaManager>(&events_, tool_);
    manager_->SetAppName("curbwarden");
  }
  void TearDown() override {
    manager_.reset();
    FailsafeManager::GetInstance()->SetFailsafe(FAILSAFE_VIEW_AREA, false);
    RegisterStatusTagBuilders(nullptr);
    PlatformFixture::TearDown();
  }
  // The answers of the streamer for one channel, in dbus-send's print-reply layout, and the stream's parameters as
  // the platform gives them (a changed stream shows there at once).
  void SetView(int channel, int width, int height, int rotation, bool mirror) {
    SetAnswers(channel, width, height, rotation, mirror);
    const std::string group = "root.Image.I" + std::to_string(channel - 1) + ".Appearance.";
    ASSERT_TRUE(platform_->Parameters().Set(group + "Resolution", std::to_string(width) + "x" + std::to_string(height)));
    ASSERT_TRUE(platform_->Parameters().Set(group + "Rotation", std::to_string(rotation)));
    ASSERT_TRUE(platform_->Parameters().Set(group + "MirrorEnabled", mirror ? "yes" : "no"));
  }
  // The streamer's answers alone: what the tool prints, the platform's parameters untouched.
  void SetAnswers(int channel, int width, int height, int rotation, bool mirror) {
    const std::string n = std::to_string(channel);
    Write(root_("/streamer/size" + n), "method return time=1.0 sender=:1.2 -> destination=:1.3 serial=4\n   int32 " +
                                           std::to_string(width) + "\n   int32 " + std::to_string(height) + "\n");
    Write(root_("/streamer/props" + n),
          "method return time=1.0 sender=:1.2 -> destination=:1.3 serial=5\n   array [\n      dict entry(\n"
          "         string \"MirrorEnabled\"\n         variant             boolean " +
              std::string(mirror ? "true" : "false") +
              "\n      )\n      dict entry(\n         string \"Resolution\"\n         variant             string \"" +
              std::to_string(width) + "x" + std::to_string(height) +
              "\"\n      )\n      dict entry(\n         string \"Rotation\"\n         variant             int32 " +
              std::to_string(rotation) + "\n      )\n   ]\n");
  }
  bool ViewFailsafe() { return FailsafeManager::GetInstance()->IsFailsafe(FAILSAFE_VIEW_AREA); }
  // Runs of the tool so far.
  size_t Runs() {
    const std::string runs = Read(root_("/streamer/runs"));
    return static_cast<size_t>(std::count(runs.begin(), runs.end(), '\n'));
  }

  EventManager events_;
  StatusRecorder recorder_;
  std::string tool_;
  std::unique_ptr<ViewAreaManager> manager_;
};

TEST_F(ViewAreaStreamerTest, SelectionFollowsTheConfiguredNameOrChannelOne) {
  ASSERT_TRUE(platform_->Parameters().Set("root.Image.I0.Name", "Street"));
  ASSERT_TRUE(platform_->Parameters().Set("root.Image.I2.Enabled", "yes"));
  ASSERT_TRUE(platform_->Parameters().Set("root.Image.I2.Name", "Crossing"));
  SetView(3, 1280, 720, 90, true);
  manager_->Init();
  EXPECT_EQ(manager_->GetEnabledViewAreaNames(), (std::vector<std::string>{"Street", "Crossing"}));
  EXPECT_EQ(manager_->FindChannel("Crossing"), 3);
  EXPECT_EQ(manager_->FindChannel("Nowhere"), -1);
  EXPECT_EQ(manager_->FindChannel(nullptr), -1);
  std::unique_ptr<ViewArea> active = manager_->GetActiveViewArea();
  ASSERT_NE(active, nullptr);
  EXPECT_EQ(active->channelId, 1);
  manager_->SetConfiguredName("Crossing");
  active = manager_->GetActiveViewArea();
  ASSERT_NE(active, nullptr);
  EXPECT_EQ(active->channelId, 3);
  IXML_Node* element = manager_->ReadViewAreas();
  ASSERT_NE(element, nullptr);
  EXPECT_STREQ(element->XmlToStringRef(),
               "<ViewArea ID=\"3\" Name=\"Crossing\" Enabled=\"1\"><Properties Resolution=\"1280x720\" Width=\"1280\" "
               "Height=\"720\" Rotation=\"90\" MirrorEnabled=\"true\" /></ViewArea>");
  DeleteXMLNode(element);

  // Channel 1 disabled and no name configured: nothing is selected.
  manager_->SetConfiguredName("");
  ASSERT_TRUE(platform_->Parameters().Set("root.Image.I0.Enabled", "no"));
  manager_->ReadImageParameters();
  EXPECT_EQ(manager_->GetActiveViewArea(), nullptr);
  element = manager_->ReadViewAreas();
  EXPECT_STREQ(element->XmlToStringRef(), "<ViewArea ID=\"\" Name=\"\" Enabled=\"No\" />");
  DeleteXMLNode(element);
}

// Any listed view area, selected or not, is found by its channel, described with its live properties and stored
// as its own reference file; the configured name is valid only while an enabled view area carries it.
TEST_F(ViewAreaStreamerTest, AnyListedViewAreaIsFoundByChannelDescribedAndStored) {
  EXPECT_FALSE(manager_->HasViewAreas());
  EXPECT_EQ(manager_->FindByChannel(1), nullptr);
  ASSERT_TRUE(platform_->Parameters().Set("root.Image.I2.Enabled", "yes"));
  ASSERT_TRUE(platform_->Parameters().Set("root.Image.I2.Name", "Crossing"));
  SetView(3, 1280, 720, 90, true);
  manager_->Init();
  EXPECT_TRUE(manager_->HasViewAreas());
  std::unique_ptr<ViewArea> crossing = manager_->FindByChannel(3);
  ASSERT_NE(crossing, nullptr);
  EXPECT_EQ(crossing->name, "Crossing");
  EXPECT_EQ(crossing->ReadInfo().width, 1280);
  for (int channel : {2, 9, 0}) EXPECT_EQ(manager_->FindByChannel(channel), nullptr) << channel;

  const std::string described =
      "<ViewArea ID=\"3\" Name=\"Crossing\" Enabled=\"1\"><Properties Resolution=\"1280x720\" Width=\"1280\" "
      "Height=\"720\" Rotation=\"90\" MirrorEnabled=\"true\" /></ViewArea>";
  std::unique_ptr<IXML_Node> element(manager_->BuildViewAreaXmlFor(crossing.get()));
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(element->XmlToStringRef(), described);
  element.reset(manager_->BuildViewAreaXmlFor(nullptr));
  EXPECT_STREQ(element->XmlToStringRef(), "<ViewArea ID=\"\" Name=\"\" Enabled=\"No\" />");

  const std::string selected = Read(manager_->ReferencePath(1));
  EXPECT_EQ(Read(manager_->ReferencePath(3)), "");
  manager_->SaveViewAreaFor(crossing.get());
  EXPECT_EQ(Read(manager_->ReferencePath(3)), described);
  EXPECT_EQ(Read(manager_->ReferencePath(1)), selected);
  manager_->SaveViewAreaFor(nullptr);

  const struct {
    const char* configured;
    bool valid;
  } names[] = {{"Crossing", true}, {"View Area 1", true}, {"crossing", false}, {"Nowhere", false}, {"", false}};
  for (const auto& c : names) {
    manager_->SetConfiguredName(c.configured);
    EXPECT_EQ(manager_->IsConfiguredViewAreaValid(), c.valid) << c.configured;
  }
  // Every view area disabled: none listed, no name valid.
  manager_->SetConfiguredName("Crossing");
  ASSERT_TRUE(platform_->Parameters().Set("root.Image.I0.Enabled", "no"));
  ASSERT_TRUE(platform_->Parameters().Set("root.Image.I2.Enabled", "no"));
  manager_->ReadImageParameters();
  EXPECT_FALSE(manager_->HasViewAreas());
  EXPECT_FALSE(manager_->IsConfiguredViewAreaValid());
}

// Reading the view areas again within a second (each "GetConfig" does) reuses the streamer's answers; they are asked
// anew once a second has passed on the device's clock, or at once when the platform says the stream changed.
TEST_F(ViewAreaStreamerTest, StreamerAnswersServeASecondOrUntilTheStreamChanges) {
  constexpr int64_t kSecond = ViewAreaManager::kStreamerReuseNs;
  ManualTimeSource clock(1000 * kSecond, 1000 * kSecond);
  ScopedClock scoped(&clock);
  manager_->Init();
  const size_t first = Runs();
  ASSERT_GE(first, 2u);  // view size and properties of channel 1
  auto width = [this] {
    std::unique_ptr<ViewArea> active = manager_->GetActiveViewArea();
    return active ? active->ReadInfo().width : -1;
  };

  // The tool answers otherwise, but the platform says nothing changed: the answers read serve.
  SetAnswers(1, 800, 600, 0, false);
  for (int i = 0; i < 10; ++i) manager_->ReadImageParameters();
  EXPECT_EQ(Runs(), first);
  EXPECT_EQ(width(), 640);
  clock.Advance(kSecond - 1);
  manager_->ReadImageParameters();
  EXPECT_EQ(Runs(), first);

  // A second later the tool is asked again, once for both questions.
  clock.Advance(1);
  manager_->ReadImageParameters();
  EXPECT_EQ(Runs(), first + 2);
  EXPECT_EQ(width(), 800);
  manager_->ReadImageParameters();
  EXPECT_EQ(Runs(), first + 2);

  // A changed stream is asked about at once, within the second.
  SetView(1, 1280, 720, 90, true);
  manager_->ReadImageParameters();
  EXPECT_EQ(Runs(), first + 4);
  EXPECT_EQ(width(), 1280);
  IXML_Node* element = manager_->ReadViewAreas();
  ASSERT_NE(element, nullptr);
  EXPECT_NE(std::string(element->XmlToStringRef()).find("Rotation=\"90\" MirrorEnabled=\"true\""), std::string::npos);
  DeleteXMLNode(element);
  EXPECT_EQ(Runs(), first + 4);
}

// A streamer that does not answer (its bus gone, as after a Ctrl-C, or its child killed at the time limit) changes
// nothing: the view keeps the last size read, no change or small view is reported, and the reference file keeps the
// view it holds. Answers again, it is read as before.
TEST_F(ViewAreaStreamerTest, AQuestionTheStreamerDoesNotAnswerChangesNothing) {
  constexpr int64_t kSecond = ViewAreaManager::kStreamerReuseNs;
  ManualTimeSource clock(1000 * kSecond, 1000 * kSecond);
  ScopedClock scoped(&clock);
  Write(MaskPath("masque.xml"), "<Mask />");
  manager_->Init();
  const std::string reference = manager_->ReferencePath(1);
  const std::string stored = Read(reference);
  ASSERT_NE(stored.find("Width=\"640\" Height=\"480\""), std::string::npos) << stored;
  const std::string answering = Read(tool_);
  const struct {
    const char* name;
    std::string script;
  } failures[] = {
      {"no bus", "#!/bin/sh\necho run >> \"" + root_("/streamer/runs") +
                     "\"\necho 'Failed to open connection to \"system\" message bus' >&2\nexit 1\n"},
      {"killed before it answered", "#!/bin/sh\necho run >> \"" + root_("/streamer/runs") + "\"\nkill -KILL $$\n"},
      {"an answer of no size", "#!/bin/sh\necho run >> \"" + root_("/streamer/runs") + "\"\necho '   int32 0'\n"},
  };
  for (const auto& f : failures) {
    Write(tool_, f.script);
    clock.Advance(kSecond);
    const size_t runs = Runs();
    manager_->ReadImageParameters();
    manager_->ReadImageParameters();
    EXPECT_EQ(Runs(), runs + 4) << f.name << ": a failed answer is asked again, not reused";
    for (int check = 0; check < 2; ++check) manager_->CheckViewArea();
    EXPECT_FALSE(ViewFailsafe()) << f.name;
    EXPECT_EQ(manager_->TestStateBit(1), 0) << f.name;
    EXPECT_EQ(manager_->TestStateBit(2), 0) << f.name;
    std::unique_ptr<ViewArea> active = manager_->GetActiveViewArea();
    ASSERT_NE(active, nullptr) << f.name;
    EXPECT_EQ(active->ReadInfo().width, 640) << f.name;
    EXPECT_EQ(active->ReadInfo().height, 480) << f.name;
    IXML_Node* element = manager_->ReadViewAreas();
    ASSERT_NE(element, nullptr);
    EXPECT_NE(std::string(element->XmlToStringRef()).find("Width=\"640\" Height=\"480\""), std::string::npos)
        << f.name << ": " << element->XmlToStringRef();
    DeleteXMLNode(element);
    EXPECT_EQ(manager_->Shutdown(), 0) << f.name;
    EXPECT_EQ(Read(reference), stored) << f.name;
  }
  EXPECT_STREQ(manager_->GetAlarm().GetStateText(), "OK");

  // The next start on that reference, with the streamer answering again, finds no change.
  Write(tool_, answering);
  clock.Advance(kSecond);
  ViewAreaManager again(&events_, tool_);
  again.SetAppName("curbwarden");
  again.Init();
  EXPECT_FALSE(ViewFailsafe());
  EXPECT_EQ(again.TestStateBit(1), 0);
}

// A view the streamer did not give at start is judged once it does: not too small while unknown, no reference
// written from nothing, and then compared with the stored reference as a start would.
TEST_F(ViewAreaStreamerTest, AViewNotReadAtStartIsComparedOnceRead) {
  constexpr int64_t kSecond = ViewAreaManager::kStreamerReuseNs;
  ManualTimeSource clock(1000 * kSecond, 1000 * kSecond);
  ScopedClock scoped(&clock);
  const std::string answering = Read(tool_);
  const std::string reference = manager_->ReferencePath(1);
  for (const bool stored : {false, true}) {
    SCOPED_TRACE(stored ? "a reference stored before" : "no reference yet");
    if (stored) {
      Write(reference, "<ViewArea ID=\"1\" Name=\"\" Enabled=\"1\"><Properties Resolution=\"800x600\" Width=\"800\" "
                       "Height=\"600\" Rotation=\"0\" MirrorEnabled=\"false\" /></ViewArea>");
      Write(MaskPath("masque.xml"), "<Mask />");
    }
    const std::string before = Read(reference);
    Write(tool_, "#!/bin/sh\nexit 1\n");
    clock.Advance(kSecond);
    ViewAreaManager manager(&events_, tool_);
    manager.SetAppName("curbwarden");
    manager.Init();
    clock.Advance(kSecond);
    manager.CheckViewArea();
    EXPECT_FALSE(ViewFailsafe());
    EXPECT_EQ(manager.TestStateBit(2), 0);
    EXPECT_EQ(manager.Shutdown(), 0);
    EXPECT_EQ(Read(reference), before);

    Write(tool_, answering);
    clock.Advance(kSecond);
    manager.CheckViewArea();
    if (stored) {
      // 640x480 now against the 800x600 the mask was made on.
      EXPECT_TRUE(ViewFailsafe());
      EXPECT_EQ(manager.TestStateBit(1), 1);
    } else {
      EXPECT_FALSE(ViewFailsafe());
      EXPECT_NE(Read(reference).find("Width=\"640\" Height=\"480\""), std::string::npos) << Read(reference);
    }
    FailsafeManager::GetInstance()->SetFailsafe(FAILSAFE_VIEW_AREA, false);
  }
}

// A camera turned 180 degrees and mirrored when its mask was made: while the streamer gives the size but not the
// rotation and mirroring (no answer, or an answer without them), the view is not compared with the reference, no
// change is reported and the stop stores nothing; once they are read they are compared, and a real turn is a change.
TEST_F(ViewAreaStreamerTest, PropertiesNotReadAreNeitherComparedNorStored) {
  constexpr int64_t kSecond = ViewAreaManager::kStreamerReuseNs;
  ManualTimeSource clock(1000 * kSecond, 1000 * kSecond);
  ScopedClock scoped(&clock);
  const std::string reference = manager_->ReferencePath(1);
  const std::string turned =
      "<ViewArea ID=\"1\" Name=\"\" Enabled=\"1\"><Properties Resolution=\"640x480\" Width=\"640\" Height=\"480\" "
      "Rotation=\"180\" MirrorEnabled=\"true\" /></ViewArea>";
  Write(MaskPath("masque.xml"), "<Mask />");
  const struct {
    const char* name;
    const char* properties;
  } unread[] = {{"no answer", ""},
                {"the resolution alone", "   string \"Resolution\"\n   variant   string \"640x480\"\n"}};
  for (const auto& c : unread) {
    SCOPED_TRACE(c.name);
    Write(reference, turned);
    SetAnswers(1, 640, 480, 180, true);
    Write(root_("/streamer/props1"), c.properties);
    clock.Advance(kSecond);
    ViewAreaManager manager(&events_, tool_);
    manager.SetAppName("curbwarden");
    manager.Init();
    EXPECT_FALSE(ViewFailsafe());
    clock.Advance(kSecond);
    manager.CheckViewArea();
    EXPECT_FALSE(ViewFailsafe());
    EXPECT_EQ(manager.TestStateBit(1), 0);
    EXPECT_EQ(manager.Shutdown(), 0);
    EXPECT_EQ(Read(reference), turned);

    // Read at last: the same view as the reference.
    SetAnswers(1, 640, 480, 180, true);
    clock.Advance(kSecond);
    manager.CheckViewArea();
    EXPECT_FALSE(ViewFailsafe());
    EXPECT_STREQ(manager.GetAlarm().GetStateText(), "OK");
    // Turned back for real: a change.
    SetAnswers(1, 640, 480, 0, true);
    clock.Advance(kSecond);
    manager.CheckViewArea();
    EXPECT_TRUE(ViewFailsafe());
    EXPECT_EQ(manager.TestStateBit(1), 1);
    FailsafeManager::GetInstance()->SetFailsafe(FAILSAFE_VIEW_AREA, false);
  }
}

// The view area's element tells only the values the streamer gave: a size, rotation or mirroring it never gave is
// left out (unknown), never told as 0 or "false"; once given, it is told.
TEST_F(ViewAreaStreamerTest, AValueNeverReadIsLeftOutOfTheViewArea) {
  constexpr int64_t kSecond = ViewAreaManager::kStreamerReuseNs;
  ManualTimeSource clock(1000 * kSecond, 1000 * kSecond);
  ScopedClock scoped(&clock);
  Write(root_("/streamer/size1"), "");
  Write(root_("/streamer/props1"), "   string \"Resolution\"\n   variant   string \"640x480\"\n");
  manager_->Init();
  std::unique_ptr<IXML_Node> element(manager_->ReadViewAreas());
  ASSERT_NE(element, nullptr);
  EXPECT_STREQ(element->XmlToStringRef(),
               "<ViewArea ID=\"1\" Name=\"View Area 1\" Enabled=\"1\"><Properties Resolution=\"640x480\" /></ViewArea>");
  SetAnswers(1, 640, 480, 180, true);
  clock.Advance(kSecond);
  element.reset(manager_->ReadViewAreas());
  ASSERT_NE(element, nullptr);
  EXPECT_STREQ(element->XmlToStringRef(),
               "<ViewArea ID=\"1\" Name=\"View Area 1\" Enabled=\"1\"><Properties Resolution=\"640x480\" Width=\"640\" "
               "Height=\"480\" Rotation=\"180\" MirrorEnabled=\"true\" /></ViewArea>");
}

TEST_F(ViewAreaStreamerTest, MinimumSize) {
  const struct {
    int width;
    int height;
    bool passes;
    const char* logged;
    int minWidth;
    int minHeight;
  } cases[] = {
      {640, 360, true, "", 213, 320},
      {480, 270, false, "Current Dimension (480x270) is less than Minimum Dimension (213x320)", 213, 320},
      {300, 600, false, "Current Dimension (300x600) is less than Minimum Dimension (320x200)", 320, 200},
      {320, 320, true, "", 320, 200},
      {0, 0, false, "Current Dimension (0x0) is less than Minimum Dimension (320x200)", 320, 200},
      {212, 320, false, "Current Dimension (212x320) is less than Minimum Dimension (320x200)", 320, 200},
      {321, 320, true, "", 213, 320},
  };
  Logger::GetInstance()->SetVerbosity(4);
  for (const auto& c : cases) {
    ViewArea area;
    area.info = std::make_unique<ChannelInfo>();
    area.info->width = c.width;
    area.info->height = c.height;
    EXPECT_EQ(ViewAreaManager::MinimumWidth(*area.info), c.minWidth) << c.width << "x" << c.height;
    EXPECT_EQ(ViewAreaManager::MinimumHeight(*area.info), c.minHeight) << c.width << "x" << c.height;
    SettledLogCapture();
    EXPECT_EQ(ViewAreaManager::HasMinimumSize(&area), c.passes) << c.width << "x" << c.height;
    if (!c.passes) {
      std::vector<LogRecord> records = ProcessLoggerCapture().WaitFor(1, "ViewArea");
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].freeText, c.logged);
    }
  }
  Logger::GetInstance()->SetVerbosity(1);
}

TEST_F(ViewAreaStreamerTest, ARotatedViewWithAMaskSetsTheFailsafeUntilANewMask) {
  manager_->Init();
  const std::string reference = manager_->ReferencePath(1);
  EXPECT_NE(Read(reference).find("Rotation=\"0\""), std::string::npos);
  // Without a mask a changed view is neither reported nor stored.
  SetView(1, 640, 480, 90, false);
  manager_->CheckViewArea();
  EXPECT_FALSE(ViewFailsafe());
  EXPECT_NE(Read(reference).find("Rotation=\"0\""), std::string::npos);
  SetView(1, 640, 480, 0, false);
  manager_->CheckViewArea();

  Write(MaskPath("masque.xml"), "<Mask />");
  SetView(1, 640, 480, 180, false);
  manager_->CheckViewArea();
  EXPECT_TRUE(ViewFailsafe());
  EXPECT_EQ(manager_->TestStateBit(1), 1);
  EXPECT_STREQ(manager_->GetAlarm().GetStateText(), "ViewAreaPropertiesChanged");
  EXPECT_GE(Logged(16003, 1).size(), 1u);
  EXPECT_EQ(manager_->Shutdown(), 1);  // the reference keeps the view the mask was made on
  EXPECT_NE(Read(reference).find("Rotation=\"0\""), std::string::npos);

  // A new mask accepts the view; the next check stores it.
  manager_->SetViewAreaFailsafe(false, manager_->TestStateBit(2) != 0);
  EXPECT_FALSE(ViewFailsafe());
  manager_->CheckViewArea();
  EXPECT_NE(Read(reference).find("Rotation=\"180\""), std::string::npos);
  EXPECT_STREQ(manager_->GetAlarm().GetStateText(), "OK");
  EXPECT_EQ(recorder_.Updates(), (std::vector<StatusRecorder::Update>{{{"ViewAreaStatus", "ViewAreaPropertiesChanged"}},
                                                                      {{"ViewAreaStatus", "OK"}}}));
}

TEST_F(ViewAreaStreamerTest, ARotationOfMinusOneIsNeverAChange) {
  ViewArea first, second;
  first.info = std::make_unique<ChannelInfo>();
  second.info = std::make_unique<ChannelInfo>();
  for (ChannelInfo* info : {first.info.get(), second.info.get()})
    info->sizeKnown = info->mirrorKnown = info->rotationKnown = true;
  first.info->rotation = 90;
  second.info->rotation = -1;
  EXPECT_TRUE(ViewAreaManager::SameViewArea(&first, &second));
  second.info->rotation = 0;
  EXPECT_FALSE(ViewAreaManager::SameViewArea(&first, &second));
  second.info->rotation = 90;
  second.info->mirrorEnabled = true;
  EXPECT_FALSE(ViewAreaManager::SameViewArea(&first, &second));
}

// A value one of the two records never read is not compared.
TEST_F(ViewAreaStreamerTest, OnlyValuesBothRecordsReadAreCompared) {
  ViewArea read, partly;
  read.info = std::make_unique<ChannelInfo>();
  read.info->sizeKnown = read.info->mirrorKnown = read.info->rotationKnown = true;
  read.info->width = 640;
  read.info->height = 480;
  read.info->rotation = 180;
  read.info->mirrorEnabled = true;
  partly.info = std::make_unique<ChannelInfo>();
  const struct {
    const char* unread;
    bool ChannelInfo::*flag;
  } cases[] = {{"size", &ChannelInfo::sizeKnown},
               {"mirroring", &ChannelInfo::mirrorKnown},
               {"rotation", &ChannelInfo::rotationKnown}};
  for (const auto& c : cases) {
    *partly.info = *read.info;
    if (c.flag == &ChannelInfo::sizeKnown) partly.info->width = partly.info->height = 0;
    if (c.flag == &ChannelInfo::mirrorKnown) partly.info->mirrorEnabled = false;
    if (c.flag == &ChannelInfo::rotationKnown) partly.info->rotation = 0;
    EXPECT_FALSE(ViewAreaManager::SameViewArea(&read, &partly)) << c.unread << " read and different";
    (*partly.info).*(c.flag) = false;
    EXPECT_TRUE(ViewAreaManager::SameViewArea(&read, &partly)) << c.unread << " not read";
    EXPECT_TRUE(ViewAreaManager::SameViewArea(&partly, &read)) << c.unread << " not read";
  }
}

TEST_F(ViewAreaStreamerTest, ACorruptReferenceFileIsLoggedAndWrittenAnew) {
  Write(MaskPath("masque.xml"), "<Mask />");
  Write(manager_->ReferencePath(1), "< />");
  manager_->Init();
  EXPECT_GE(Logged(21001, 1).size(), 1u);
  EXPECT_FALSE(ViewFailsafe());
  EXPECT_NE(Read(manager_->ReferencePath(1)).find("<ViewArea ID=\"1\""), std::string::npos);
  // A reference that differs from the live view, with a mask, is a change at start.
  ViewAreaManager again(&events_, tool_);
  again.SetAppName("curbwarden");
  SetView(1, 800, 600, 0, false);
  again.Init();
  EXPECT_TRUE(ViewFailsafe());
}

TEST_F(ViewAreaStreamerTest, UnusualStreamerOutputs) {
  const struct {
    const char* output;
    int width;
    int height;
  } sizes[] = {
      {"", 7, 9},
      {"int32", 7, 9},
      {"int32 640", 7, 9},
      {"int32 640\nint32 480", 640, 480},
      {"noise int32 12 more int32 34 int32 56", 12, 34},
      {"int32 x\nint32 480", 7, 9},
  };
  for (const auto& c : sizes) {
    int width = 7, height = 9;
    StreamerQuery::ParseViewSize(c.output, &width, &height);
    EXPECT_EQ(width, c.width) << c.output;
    EXPECT_EQ(height, c.height) << c.output;
  }
  StreamerChannelProperties properties;
  properties.resolution = "old";
  StreamerQuery::ParseChannelProperties("string \"Resolution\"\n variant string \"1920x1080\n\"rest", &properties);
  EXPECT_EQ(properties.resolution, "1920x1080");  // cut at its line's end
  StreamerQuery::ParseChannelProperties("Resolution string \"" + std::string(300, 'r') + "\"", &properties);
  EXPECT_EQ(properties.resolution, std::string(127, 'r'));
  StreamerQuery::ParseChannelProperties("MirrorEnabled boolean", &properties);
  EXPECT_FALSE(properties.mirror);
  StreamerQuery::ParseChannelProperties("MirrorEnabled boolean true Rotation int32 270", &properties);
  EXPECT_TRUE(properties.mirror);
  EXPECT_EQ(properties.rotation, 270);

  // A streamer that never ends its answer is cut off after the time limit, not waited for.
  Write(tool_, "#!/bin/sh\necho 'int32 640'\necho 'int32 480'\nexec sleep 600\n");
  StreamerQuery hanging(tool_, 300);
  int width = 0, height = 0;
  EXPECT_TRUE(hanging.ReadViewSize(1, &width, &height));
  EXPECT_EQ(width, 640);
  // One cut off before it said anything gave no size: the values read before stay.
  Write(tool_, "#!/bin/sh\nexec sleep 600\n");
  EXPECT_FALSE(hanging.ReadViewSize(1, &width, &height));
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 480);
}

// A streamer that never ends its answer, or floods it, is killed at the time or size limit and reaped: no child is
// left behind. The flooding one has all the time it wants, so only the size limit can end its read.
TEST_F(ViewAreaStreamerTest, AStreamerPastItsLimitIsKilledAndReaped) {
  const std::string pidFile = root_("/streamer/pid");
  const struct {
    const char* name;
    std::string script;
    int timeLimitMs;
    int width;
    int height;
  } cases[] = {
      {"silent", "echo 'int32 640'; echo 'int32 480'; exec sleep 600", 300, 640, 480},
      {"flooding", "exec yes 'int32 320'", 600000, 320, 320},
  };
  for (const auto& c : cases) {
    Write(tool_, "#!/bin/sh\necho $$ > \"" + pidFile + "\"\n" + c.script + "\n");
    StreamerQuery query(tool_, c.timeLimitMs);
    int width = 0, height = 0;
    EXPECT_TRUE(query.ReadViewSize(1, &width, &height)) << c.name;
    EXPECT_EQ(width, c.width) << c.name;
    EXPECT_EQ(height, c.height) << c.name;
    const pid_t child = static_cast<pid_t>(std::atol(Read(pidFile).c_str()));
    ASSERT_GT(child, 0) << c.name;
    EXPECT_EQ(kill(child, 0), -1) << c.name << ": child " << child << " still there";
    EXPECT_EQ(errno, ESRCH) << c.name;
  }
}

// Both answers of a channel come with one reading of the stream's stamp; reused answers cost that reading alone.
TEST_F(ViewAreaStreamerTest, AChannelReadTakesTheStampOnce) {
  constexpr int64_t kSecond = ViewAreaManager::kStreamerReuseNs;
  ManualTimeSource clock(1000 * kSecond, 1000 * kSecond);
  ScopedClock scoped(&clock);
  SetView(2, 1280, 720, 90, true);
  StreamerQuery query(tool_);
  int stamps = 0;
  query.ReuseAnswers(kSecond, [&stamps](int channel) {
    ++stamps;
    return std::to_string(channel);
  });
  for (int round = 1; round <= 3; ++round) {
    int width = 0, height = 0;
    StreamerChannelProperties properties;
    EXPECT_TRUE(query.ReadChannel(2, &width, &height, &properties));
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 720);
    EXPECT_EQ(properties.resolution, "1280x720");
    EXPECT_EQ(properties.rotation, 90);
    EXPECT_TRUE(properties.mirror);
    EXPECT_EQ(stamps, round);
    EXPECT_EQ(Runs(), 2u);  // view size and properties, asked once
  }
}

}  // namespace

namespace {

// The same manager against the platform's own streamer on its private bus, asked with the real dbus-send.
TEST(ViewAreaPrivateBusTest, TheStreamerOnThePrivateBusFollowsTheParameters) {
  TempRoot root;
  std::unique_ptr<vuro::Platform> platform = camera_test::StartPlatformFor("00408CAABBCC", false, true);
  ASSERT_TRUE(platform);
  ASSERT_NE(platform->Bus(), nullptr) << "no private bus";
  ASSERT_TRUE(platform->Parameters().Set("root.Image.I0.Name", "Street"));
  EventManager events;
  {
    ViewAreaManager manager(&events);
    manager.SetAppName("curbwarden");
    manager.Init();
    std::unique_ptr<ViewArea> active = manager.GetActiveViewArea();
    ASSERT_NE(active, nullptr);
    EXPECT_EQ(active->name, "Street");
    ChannelInfo info = active->ReadInfo();
    EXPECT_EQ(info.width, 640);
    EXPECT_EQ(info.height, 480);
    EXPECT_EQ(info.rotation, 0);

    std::ofstream(std::string(GetLocalDataDir()) + "/masque.xml") << "<Mask />";
    ASSERT_TRUE(platform->Parameters().Set("root.Image.I0.Appearance.Rotation", "180"));
    manager.CheckViewArea();
    EXPECT_TRUE(FailsafeManager::GetInstance()->IsFailsafe(FAILSAFE_VIEW_AREA));
    EXPECT_STREQ(manager.GetAlarm().GetStateText(), "ViewAreaPropertiesChanged");
  }
  FailsafeManager::GetInstance()->SetFailsafe(FAILSAFE_VIEW_AREA, false);
  platform->Stop();
}

}  // namespace

// The mirroring is given only by "true" or "false" after "boolean ": an answer cut short there, or another word,
// gives none, and the value read before stays.
TEST(StreamerQueryParse, MirroringIsReadOnlyFromTrueOrFalse) {
  const struct {
    const char* output;
    bool gave;
    bool mirror;
  } cases[] = {
      {"MirrorEnabled\n variant boolean true\n", true, true},  {"MirrorEnabled\n variant boolean false\n", true, false},
      {"MirrorEnabled\n variant boolean ", false, true},       {"MirrorEnabled\n variant boolean fal", false, true},
      {"MirrorEnabled\n variant boolean yes\n", false, true},  {"MirrorEnabled\n variant boolean falsely\n", false, true},
  };
  for (const auto& c : cases) {
    StreamerChannelProperties properties;
    properties.mirror = true;  // read before
    StreamerQuery::ParseChannelProperties(c.output, &properties);
    EXPECT_EQ(properties.gaveMirror, c.gave) << c.output;
    EXPECT_EQ(properties.mirror, c.mirror) << c.output;
  }
}
