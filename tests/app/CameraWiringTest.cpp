// The camera parts as the application hands them to messaging and the bug report: status Tags kept by the
// status manager, the mask file list and the bug report's camera pieces, on the simulated PTZ camera.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "CameraPlatformSupport.h"
#include "app/CameraBugReportHooks.h"
#include "app/CameraConfigWiring.h"
#include "app/CameraStatusContributor.h"
#include "app/PresetMaskFileList.h"
#include "app/PtzPresetDriver.h"
#include "camera/PTZPresetManager.h"
#include "camera/ViewAreaManager.h"
#include "camera/VuroEventManager.h"
#include "core/ConfigManager.h"
#include "core/CpuLoadMonitor.h"
#include "core/MemoryMonitor.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/ManualTimeSource.h"
#include "messaging/VexoStatusManager.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class CameraWiringTest : public camera_test::PresetFixture {
 protected:
  void SetUp() override {
    PresetFixture::SetUp();
    viewAreas_ = std::make_unique<ViewAreaManager>(&events_);
  }
  std::unique_ptr<ViewAreaManager> viewAreas_;
};

// Every answer carries the same Tags of the manager with their current values, so nothing is made per answer.
TEST_F(CameraWiringTest, StatusTagsAreTheManagersAndFollowThePreset) {
  ASSERT_TRUE(InitPresets());
  GoTo(7);
  VexoStatusManager manager{VexoStatusSources()};
  CameraStatusContributor contributor(presets_.get(), viewAreas_.get());
  IXML_Node* tags[2][3] = {};
  for (int answer = 0; answer < 2; ++answer) {
    IXML_Node* parent = CreateXMLNode("Status", nullptr);
    manager.Lock();
    contributor.AddStatusTags(manager, parent);
    ASSERT_EQ(3, parent->GetNbChilds());
    for (int i = 0; i < 3; ++i) tags[answer][i] = parent->GetChild(i);
    EXPECT_EQ(tags[answer][0], manager.Find("ActivePtzPreset"));
    EXPECT_EQ(tags[answer][1], manager.Find("PtzStatus"));
    EXPECT_EQ(tags[answer][2], manager.Find("ViewAreaStatus"));
    const std::string text = parent->XmlToStringRef();
    EXPECT_NE(std::string::npos, text.find(answer == 0 ? "Bridge" : "Gate A")) << text;
    parent->RemoveChilds();
    manager.Unlock();
    DeleteXMLNode(parent);
    if (answer == 0) GoTo(3);
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(tags[0][i], tags[1][i]);

  // Without a preset manager only the view-area Tag is added.
  CameraStatusContributor viewOnly(nullptr, viewAreas_.get());
  IXML_Node* parent = CreateXMLNode("Status", nullptr);
  manager.Lock();
  viewOnly.AddStatusTags(manager, parent);
  EXPECT_EQ(1, parent->GetNbChilds());
  parent->RemoveChilds();
  manager.Unlock();
  DeleteXMLNode(parent);
}

// The capture loop's end-of-movement step when the library cannot tell the new position or the presets: no preset
// (not even "none") is chosen from that, so the camera is not taken out of its preset; the stop is looked at again
// a second later, and once the library answers the preset the camera rests at is kept.
TEST_F(CameraWiringTest, AStopTheLibraryCannotTellAboutChoosesNoPreset) {
  ASSERT_TRUE(InitPresets());
  GoTo(3);
  ASSERT_EQ(presets_->GetCurrentPresetNumber(), 3);
  ManualTimeSource clock;
  camera_test::ClockInstead instead(&clock, &platform_->Clock());
  PtzPresetDriver driver(presets_.get());
  const auto noInstance = [] { return std::string(); };
  for (const char* call : {"vu_ptz_preset_handler_query_presets", "vu_ptz_movement_handler_get_ptz_status"}) {
    SCOPED_TRACE(call);
    Control(std::string("ptz fail ") + call + " on");
    Control("ptz move 10.5 0.5 1000");
    platform_->Events().Flush();
    ASSERT_EQ(presets_->GetMoveState(), 2);
    driver.MovementStep(noInstance);
    EXPECT_FALSE(presets_->IsEventPending()) << "a preset chosen from a failed read";
    EXPECT_EQ(presets_->GetMoveState(), 2);
    Control(std::string("ptz fail ") + call + " off");
    driver.MovementStep(noInstance);
    EXPECT_EQ(presets_->GetMoveState(), 2) << "asked again within the second";
    clock.Advance(PtzPresetDriver::kUnreadRetryNs);
    driver.MovementStep(noInstance);
    EXPECT_EQ(presets_->GetMoveState(), 0);
    EXPECT_FALSE(presets_->IsEventPending());
    EXPECT_EQ(presets_->GetCurrentPresetNumber(), 3);
    EXPECT_FALSE(FailsafeManager::GetInstance()->IsFailsafe(FAILSAFE_PTZ_PRESET));
  }
}

TEST_F(CameraWiringTest, MaskFileListHasTheListableMaskFiles) {
  std::ofstream(MaskPath("masque3.xml")) << "<Mask>\n</Mask>\n";
  std::ofstream(MaskPath("masque7.xml")) << "<Mask />";  // one line without its end: not listed
  std::ofstream(MaskPath("notes.txt")) << "a\nb\n";
  PresetMaskFileList list(presets_.get());
  std::vector<VnxMaskFile> files = list.ListMaskFiles();
  ASSERT_EQ(1u, files.size());
  EXPECT_EQ("masque3.xml", files[0].name);
  EXPECT_FLOAT_EQ(15.0f / (1024 * 1024), files[0].sizeMB);
  EXPECT_TRUE(PresetMaskFileList(nullptr).ListMaskFiles().empty());
}

TEST_F(CameraWiringTest, BugReportGetsThePlatformParametersAndThePresetList) {
  ASSERT_TRUE(InitPresets());
  GoTo(7);
  const std::string folder = root_.Path() + "/report";
  ASSERT_TRUE(MakeDirs(folder.c_str()));
  CameraBugReportHooks hooks("curbwarden", presets_.get());
  ASSERT_TRUE(hooks.WritePlatformParameters(folder + "/axconfigparam.txt"));
  EXPECT_EQ(0u, ReadAll(folder + "/axconfigparam.txt").rfind("root.", 0));
  EXPECT_FALSE(hooks.WritePlatformParameters(folder + "/other.txt"));  // the dump has one name only

  IXML_Node* list = CreateXMLNode("PtzPresetList", nullptr);
  hooks.AppendPresetListXml(list);
  ASSERT_EQ(2, list->GetNbChilds());
  EXPECT_STREQ("true", list->GetChild(1)->GetAttributeStringRef("InUse"));
  DeleteXMLNode(list);
}

// The configuration modules reach the live camera values: tolerances and the out-of-preset switch land in the
// preset manager, event keys in the platform event table, thresholds in the alarm sources and their status Tags.
TEST_F(CameraWiringTest, ConfigurationReachesTheCameraParts) {
  for (const char* dir : {GetConfigDir(), GetTempDir()}) MakeDirs(dir);
  CpuLoadMonitor cpu(&events_);
  MemoryMonitor memory(&events_, &identity_);
  VexoStatusManager status{VexoStatusSources()};
  ConfigManager config;
  CameraConfigWiringParams params;
  params.targets = &config.Targets();
  params.presets = presets_.get();
  params.viewAreas = viewAreas_.get();
  params.cpu = &cpu;
  params.memory = &memory;
  params.identity = &identity_;
  CameraConfigWiring wiring(params);
  config.ReloadAll();
  wiring.AttachStatus(&status);
  status.Lock();
  status.SetStatusInt("CPU Load %", 10, 1, 2, cpu.GetAlarmSource().GetRuleIntValue(0, -1));
  status.Unlock();

  const auto apply = [&config](const std::string& text) {
    std::unique_ptr<IXML_Node, int (*)(IXML_Node*)> node(ImportXMLNode(text.c_str()), DeleteXMLNode);
    return config.ApplyConfigXml(node.get());
  };
  EXPECT_EQ(0, apply("<Config><Pars Module=\"PTZ\"><Par Var=\"PresetTolerance_Pan\" Type=\"Float\" Val=\"4.5\" />"
                     "<Par Var=\"PresetTolerance_Zoom\" Type=\"Int\" Val=\"30\" /></Pars></Config>"));
  EXPECT_FLOAT_EQ(4.5f, presets_->GetTolerances().pan);
  EXPECT_EQ(30, presets_->GetTolerances().zoom);
  EXPECT_EQ(0, apply("<Config><Pars Module=\"failsafe\"><Par Var=\"ConsiderOutOfPresetAsFailSafe\" Type=\"Bool\" "
                     "Val=\"no\" /></Pars></Config>"));
  EXPECT_FALSE(presets_->GetOutOfPresetAsFailsafe());
  EXPECT_EQ(0, apply("<Config><Pars Module=\"axevent\"><Par Var=\"LaneID_KeyEnable\" Type=\"Bool\" Val=\"yes\" />"
                     "</Pars></Config>"));
  EXPECT_TRUE(VuroEventManager::GetKeyEnabled("LaneId"));
  EXPECT_EQ(0, apply("<Config><Pars Module=\"triggers\"><Par Var=\"CPU_Load\" Type=\"Int\" Val=\"95\" />"
                     "<Par Var=\"NAND_Occupation\" Type=\"Int\" Val=\"70\" /></Pars></Config>"));
  EXPECT_EQ(95, cpu.GetAlarmSource().GetRuleIntValue(0, -1));
  EXPECT_EQ(70, identity_.GetNandSource().GetRuleIntValue(0, -1));
  status.Lock();
  const std::string tag = status.Find("CPU Load %")->XmlToStringRef();
  status.Unlock();
  EXPECT_NE(std::string::npos, tag.find("95")) << tag;
  VuroEventManager::SetKeyEnabled("LaneId", false);
}

}  // namespace
