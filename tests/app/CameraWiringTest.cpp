// The camera parts as the application hands them to messaging and the bug report: status Tags kept by the
// status manager, the mask file list and the bug report's camera pieces, on the simulated PTZ camera.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "CameraPlatformSupport.h"
#include "app/CameraBugReportHooks.h"
#include "app/CameraStatusContributor.h"
#include "app/PresetMaskFileList.h"
#include "camera/PTZPresetManager.h"
#include "camera/ViewAreaManager.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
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

}  // namespace
