/*
 * Exercises what the camera layer answers to the outside: preset lists with masks and snapshots,
 * mask file listings, status tags, periodic resource checks and the parameter dump of a bug
 * report. The preset tests share a fixture that writes files and control commands, activates them
 * and compares the resulting XML as text. The monitoring test drives a background thread with a
 * manual clock, and the parameter test compares the dump with the values a running platform
 * returns.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>

#include "FakeTagBuilders.h"
#include "CameraPlatformSupport.h"
#include "camera/OrbitaneMonitoringManagement.h"
#include "camera/PTZPresetManager.h"
#include "camera/VuroConfigParameters.h"
#include "core/DeviceID.h"
#include "core/EventManager.h"
#include "core/FailsafeManager.h"
#include "foundation/Base64.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/ManualTimeSource.h"

namespace {

// The temporary stream closes at the end of the statement, so the text is written out before the
// next call reads the file.
void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

std::string Read(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Takes ownership of the node: its text is copied into a string before the node is deleted. A null
// node gives an empty text.
std::string Text(IXML_Node* node) {
  std::string text = node ? node->XmlToStringRef() : "";
  DeleteXMLNode(node);
  return text;
}

class PresetAnswersTest : public camera_test::PresetFixture {
 protected:
  // The base fixture has to run first, since the provider is set on its presets_ object.
  void SetUp() override {
    PresetFixture::SetUp();
    presets_->SetDefaultConfigProvider([] { return std::string("<Mask Default=\"1\" />"); });
  }
  // The builder adds its entries under a parent made here, so an answer without presets shows as
  // the bare PtzPresetList element.
  std::string PresetList(bool mask, bool image) {
    IXML_Node* parent = CreateXMLNode("PtzPresetList", nullptr);
    presets_->BuildPresetListXml(parent, mask, image);
    return Text(parent);
  }
};

// Takes the place of the running analysis with fixed answers, which can be told apart from
// anything read from files. With answers set to false it refuses and leaves both outputs
// untouched, which sends the preset in use to its fallback.
class AnalysisStandIn : public CurrentMaskRequester {
 public:
  bool RequestMaskAndSnapshot(bool, bool, std::string* mask, std::string* snapshot) override {
    if (!answers) return false;
    *mask = "bGl2ZQ==";
    *snapshot = "c25hcA==";
    return true;
  }
  bool answers = true;
};

TEST_F(PresetAnswersTest, NameChecksPresetListsAndMaskFallbacks) {
  EXPECT_FALSE(presets_->PresetFromMaskFileName("masque.xml"));  // before Init every name is refused
  EXPECT_EQ(PresetList(false, false), "<PtzPresetList />");
  ASSERT_TRUE(InitPresets());
  EXPECT_EQ(PresetList(false, false), "<PtzPresetList />");  // ready but not activated yet
  Control("ptz goto 3");
  Activate();
  // Reading the number and accepting the name are separate steps: masque12.xml yields 12 but is
  // refused, as the presets here are 3 and 7. A name without a number gives 0 and is accepted, and
  // a name of another form gives -1.
  const struct {
    const char* name;
    bool accepted;
    int number;
  } names[] = {{"masque.xml", true, 0}, {"masque3.xml", true, 3}, {"masque7.xml", true, 7},
               {"masque12.xml", false, 12}, {"mask.xml", false, -1}};
  for (const auto& c : names) {
    EXPECT_EQ(presets_->PresetFromMaskFileName(c.name), c.accepted) << c.name;
    EXPECT_EQ(presets_->PresetNumberFromMaskFileName(c.name), c.number) << c.name;
  }
  // Only preset 7 gets files. Preset 3 stays without a mask file, so that it can reach the default
  // configuration later on.
  Write(MaskPath("masque7.xml"), "<Mask Id=\"7\" />");
  Write(MaskPath("masque7.image.jpg"), "jpeg");
  AnalysisStandIn analysis;
  presets_->SetCurrentMaskRequester(&analysis);
  EXPECT_EQ(PresetList(false, false),
            "<PtzPresetList><PtzPreset ID=\"3\" Name=\"Gate A\" InUse=\"true\"><Location Pan=\"10.000000\" "
            "Tilt=\"0.000000\" Zoom=\"1000.000000\" /></PtzPreset><PtzPreset ID=\"7\" Name=\"Bridge\" "
            "InUse=\"false\"><Location Pan=\"0.000000\" Tilt=\"20.000000\" Zoom=\"500.000000\" /></PtzPreset>"
            "</PtzPresetList>");
  std::string withImages = PresetList(true, true);
  // In use: the analysis's answer; preset 7: its files.
  EXPECT_NE(withImages.find("InUse=\"true\"><Location Pan=\"10.000000\" Tilt=\"0.000000\" Zoom=\"1000.000000\" />"
                            "<MaskBase64>bGl2ZQ==</MaskBase64><SnapshotBase64>c25hcA==</SnapshotBase64>"),
            std::string::npos)
      << withImages;
  // Just the start of the encoded file is matched, hence no closing tag in the expected text.
  EXPECT_NE(withImages.find("<MaskBase64>PE1hc2sgSWQ9Ijci"), std::string::npos) << withImages;
  EXPECT_NE(withImages.find("<SnapshotBase64>anBlZw==</SnapshotBase64>"), std::string::npos) << withImages;
  // Without an answer of the analysis the preset in use falls back to its files: no mask file, so the default
  // configuration.
  analysis.answers = false;
  withImages = PresetList(true, false);
  size_t length = 0;
  // The length 20 counts the characters of the default mask without its terminating zero; one more
  // would change the encoded ending.
  std::unique_ptr<char[]> fallback(Base64::Encode(reinterpret_cast<const unsigned char*>("<Mask Default=\"1\" />"),
                                                  20, &length));
  EXPECT_NE(withImages.find(std::string("<MaskBase64>") + fallback.get() + "</MaskBase64>"), std::string::npos)
      << withImages;
  EXPECT_EQ(Text(presets_->GetCurrentPresetXml()),
            "<PtzPreset ID=\"3\" Name=\"Gate A\"><Location Pan=\"10.000000\" Tilt=\"0.000000\" Zoom=\"1000.000000\" "
            "/></PtzPreset>");

  // While not ready the list is empty again.
  Control("ptz ready false");
  Activate();
  EXPECT_EQ(PresetList(false, false), "<PtzPresetList />");
}

TEST_F(PresetAnswersTest, MaskFilesListedOnlyWithTwoLinesAndStatusTags) {
  Write(MaskPath("masque3.xml"), "<Mask>\n</Mask>\n");
  Write(MaskPath("masque7.xml"), "<Mask />");  // one line without its end
  // Has its two complete lines, so only its name can keep it off the list.
  Write(MaskPath("notes.txt"), "a\nb\n");
  std::vector<MaskFileInfo> files;
  ASSERT_TRUE(presets_->ListMaskFiles(files));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, "masque3.xml");
  // The 15 bytes are 6 and 7 characters plus two line ends, divided by 1048576 to give megabytes.
  EXPECT_DOUBLE_EQ(files[0].sizeMB, 15.0 / (1024 * 1024));

  // The status Tags are the keeper's: a second answer reuses them with the current values.
  fake_tags::Store store;
  for (int answer = 0; answer < 2; ++answer) {
    IXML_Node* status = CreateXMLNode("Status", nullptr);
    presets_->AddPtzStatus(store, status);
    ASSERT_EQ(status->GetNbChilds(), 2);
    EXPECT_EQ(fake_tags::ChildText(status->GetChild(0), "Name"), "ActivePtzPreset");
    EXPECT_EQ(fake_tags::ChildText(status->GetChild(0), "Value"), "");
    EXPECT_EQ(fake_tags::ChildText(status->GetChild(1), "Name"), "PtzStatus");
    EXPECT_EQ(fake_tags::ChildText(status->GetChild(1), "Value"), "OK");
    EXPECT_EQ(fake_tags::ChildText(status->GetChild(1), "Trigger"), "OK");
    // The children belong to the store and serve the next round too, so they are detached before
    // their parent is deleted.
    status->RemoveChilds();
    DeleteXMLNode(status);
    EXPECT_EQ(store.Size(), 2u);
  }
}

// The counter is atomic because the monitoring thread raises it while the test polls it. The
// thread id needs no such care, as OnStart runs inside Start on the caller's own thread.
class CountingMonitor : public OnOrbitaneResourceMonitoringEvent {
 public:
  void OnCheck(VexoDevice*) override { ++checks; }
  void OnStart(VexoDevice*) override { startedOn = std::this_thread::get_id(); }
  std::atomic<int> checks{0};
  std::thread::id startedOn;
};

TEST(OrbitaneMonitoringTest, StartRunsOnStartHereThenEveryMonitorEachPeriodAndStopEndsAtOnce) {
  ManualTimeSource clock;
  Env::SetClock(&clock);
  CountingMonitor first, second;
  {
    // The inner scope ends the monitoring before the manual clock is uninstalled and destroyed, so
    // its thread cannot wait on a clock that is gone.
    OrbitaneMonitoringManagement monitoring(nullptr);
    monitoring.AddMonitor(&first);
    monitoring.AddMonitor(&second);
    monitoring.Start();
    EXPECT_EQ(first.startedOn, std::this_thread::get_id());
    EXPECT_EQ(first.checks.load(), 0);
    for (int period = 1; period <= 3; ++period) {
      // The clock may move only once the thread is waiting on it; an earlier advance could pass
      // before the wait begins and the period's check would never come. One waiter serves both
      // monitors.
      ASSERT_TRUE(WaitFor([&] { return clock.Waiters() == 1; }));
      clock.Advance(OrbitaneMonitoringManagement::kPeriodNs);
      ASSERT_TRUE(WaitFor([&] { return first.checks.load() == period && second.checks.load() == period; }));
    }
    // Makes sure that Stop meets a thread already waiting for its fourth period, which then adds
    // no check.
    ASSERT_TRUE(WaitFor([&] { return clock.Waiters() == 1; }));
    monitoring.Stop();  // no clock advance: the stop alone ends the wait
    EXPECT_EQ(first.checks.load(), 3);
  }
  Env::SetClock(nullptr);
}

TEST(VuroConfigParametersTest, ExactlyTheReadableParametersInListOrder) {
  TempRoot root;
  vuro::PlatformConfig config;
  config.controlFifo = false;
  vuro::Platform platform(config, false);
  ASSERT_TRUE(platform.Start());
  std::vector<std::string> names = VuroConfigParameters::ParameterNames();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "root.Bandwidth.Limit");
  EXPECT_EQ(names.back(), "root.Time.NTP.VolatileServer");
  EXPECT_NE(std::find(names.begin(), names.end(), "root.Image.I7.MPEG.H264.PSEnabled"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "root.Network.QoS.Class5.DSCP"), names.end());
  // The list names position data for preset P0 but not for P1.
  EXPECT_NE(std::find(names.begin(), names.end(), "root.PTZ.Preset.P0.Position.P2.Data"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "root.PTZ.Preset.P1.Position.P2.Data"), names.end());

  {
    VuroConfigParameters dump;
    ASSERT_NE(dump.Open("curbwarden"), nullptr);
    MakeDirs(root("/report").c_str());
    dump.GenerateBugReport(root("/report").c_str());
  }
  // Exactly the parameters the platform knows, in list order (no PTZ lines on this camera).
  std::string expected;
  // Names the platform does not know are skipped, and since the whole text is compared, a dump in
  // another order would fail.
  for (const std::string& name : names) {
    std::string value;
    if (platform.Parameters().Get(name, &value)) expected += name + "=" + value + "\n";
  }
  EXPECT_EQ(Read(root("/report/axconfigparam.txt")), expected);
  // Shows that the expected text holds a real value, so the comparison above cannot pass on two
  // empty texts.
  EXPECT_NE(expected.find("root.Image.I0.Appearance.Resolution=640x480\n"), std::string::npos);
  EXPECT_EQ(expected.find("root.PTZ."), std::string::npos);

  // A folder whose file path would pass 255 characters gets no file at all.
  std::string deep = root("/" + std::string(250, 'd'));
  MakeDirs(deep.c_str());
  VuroConfigParameters longPath;
  longPath.Open("curbwarden");
  longPath.GenerateBugReport(deep.c_str());
  struct stat info;
  EXPECT_NE(stat((deep + "/axconfigparam.txt").c_str(), &info), 0);
  // Also looks for the file under a name short of its last letter, as a cut-off path could leave
  // it.
  EXPECT_NE(stat((deep + "/axconfigparam.tx").c_str(), &info), 0);
  platform.Stop();
}

}  // namespace
