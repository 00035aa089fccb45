// A mask set while a PTZ preset is current belongs to that preset: the analysis host writes it through the
// active link, the preset's own file gets it, and it comes back whenever the camera returns to the preset.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "CameraPlatformSupport.h"
#include "HostTestSupport.h"
#include "analysis/host/ImageProc.h"

namespace {

std::string MaskNameOfText(const std::string& text) {
  XmlTree tree = ParseXml(text);
  IXML_Node* global = tree ? tree->GetChildByName("Global") : nullptr;
  const char* name = global ? global->GetAttributeStringRef("MaskName") : nullptr;
  return name ? name : "";
}

class PresetMaskLinkTest : public camera_test::PresetFixture {
 protected:
  void SetUp() override {
    PresetFixture::SetUp();
    ASSERT_TRUE(InitPresets());
    host_.Init(kHostDevice, 0, 10, kHostWidth, kHostHeight);
  }
  // The camera goes to the preset and the main loop activates it.
  void Reach(int preset) {
    GoTo(preset);
    ASSERT_EQ(preset, presets_->GetCurrentPresetNumber());
  }
  bool IsLink(const std::string& name) {
    struct stat info;
    return lstat(MaskPath(name).c_str(), &info) == 0 && S_ISLNK(info.st_mode);
  }
  // The mask name of the active mask as the host reads it.
  std::string ActiveMaskName() { return MaskNameOfText(FileText(MaskPath("masque.xml"))); }

  ImageProc host_;
};

TEST_F(PresetMaskLinkTest, MaskSetAtPreset7LandsInItsFileAndSurvives7To3To7) {
  Reach(7);
  XmlTree mask = ParseXml(HostMaskXml("Bridge lanes"));
  std::string error;
  ASSERT_TRUE(host_.ApplyMask(mask.get(), nullptr, &error)) << error;
  ASSERT_TRUE(host_.ValidateMask());
  for (const char* link : {"masque.xml", "masque.ok.xml"}) EXPECT_TRUE(IsLink(link)) << link;
  EXPECT_EQ("Bridge lanes", MaskNameOfText(FileText(MaskPath("masque7.xml"))));
  EXPECT_EQ("Bridge lanes", MaskNameOfText(FileText(MaskPath("masque7.ok.xml"))));

  Reach(3);
  EXPECT_TRUE(IsLink("masque.xml"));
  EXPECT_EQ("", ActiveMaskName());  // preset 3 has no mask of its own

  Reach(7);
  EXPECT_TRUE(IsLink("masque.xml"));
  EXPECT_EQ("Bridge lanes", ActiveMaskName());
  EXPECT_EQ(FileText(MaskPath("masque7.xml")), FileText(MaskPath("masque7.ok.xml")));
}

}  // namespace
