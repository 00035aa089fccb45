/*
 * Checks how configuration values reach a module: from its XML file through Load or ReloadAll, and
 * from a profile through ApplyProfile. Tests write the file under the fixture's folder first, then
 * load it and read the bound variables, the parameter objects or the file saved again. Profiles
 * are found by value and key, and their settings name the module they are meant for. Parameters
 * write straight into storage owned elsewhere, either a module's members or the process-wide
 * settings, which is why a test that changes the latter sets them back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "ConfigFixture.h"
#include "core/ConfigParam.h"
#include "core/ConfigProfile.h"
#include "core/UnregisteredConfigModules.h"

namespace {

class ConfigProfileTest : public ConfigFixture {};

// A module that owns parameter objects instead of live-value accessors.
class ObjectModule : public ConfigModule {
 public:
  // The initialisers of count and name run before this body, so the parameters are bound to
  // storage that already holds its start values. They keep writing to this very object; a copied
  // or moved module would leave them pointing at the old one.
  ObjectModule() : ConfigModule("objects", "System", true) {
    AddParam("count", std::make_unique<ConfigParamInt>(&count, 3, 0, 10, 2));
    // The buffer size includes the terminator, so seven characters are the longest name that fits.
    AddParam("name", std::make_unique<ConfigParamString>(name, sizeof name, "", std::vector<std::string>{}, 1));
  }
  int count = 3;
  char name[8] = "";
};

}  // namespace

TEST_F(ConfigProfileTest, FactoryFindsRegisteredProfilesByExactKeyAndValue) {
  // The value comes first and the key second.
  ConfigProfile* incoming = ProfileFactory::GetInstance().Find("incoming", "traffic_direction");
  ASSERT_NE(incoming, nullptr);
  EXPECT_STREQ(incoming->GetValue(), "incoming");
  EXPECT_TRUE(incoming->GetSettings().empty());
  EXPECT_STREQ(ProfileFactory::GetInstance().Find("outgoing", "traffic_direction")->GetValue(), "outgoing");
  // A difference in case alone, in the key here and in the value below, gives null.
  EXPECT_EQ(ProfileFactory::GetInstance().Find("incoming", "Traffic_Direction"), nullptr);
  EXPECT_EQ(ProfileFactory::GetInstance().Find("Incoming", "traffic_direction"), nullptr);
  EXPECT_STREQ(TrafficDirectionName(1), "incoming");
  EXPECT_STREQ(TrafficDirectionName(0), "outgoing");
  EXPECT_TRUE(IsIncomingDirection("incoming"));
  EXPECT_FALSE(IsIncomingDirection("INCOMING"));
}

TEST_F(ConfigProfileTest, RegisteredProfileModuleLoadsItsDirection) {
  Write(ModulePath("profile"),
        "<Pars Module=\"profile\"><Par Var=\"traffic_direction\" Val=\"incoming\" /></Pars>");
  ConfigManager manager;
  auto owned = std::make_unique<ConfigModuleProfile>();
  // Taken before the move, since the manager owns the module afterwards; the pointer is good only
  // while manager lives.
  ConfigModuleProfile* profile = owned.get();
  manager.AddModule(std::move(owned));
  manager.ReloadAll();
  manager.SaveAll();
  EXPECT_EQ(profile->GetDirection(), 1);
  // The file written above had neither Level nor Default, so finding them shows that SaveAll
  // rewrote it with the loaded value.
  EXPECT_NE(Read(ModulePath("profile")).find("Var=\"traffic_direction\" Val=\"incoming\" Level=\"1\" "
                                             "Default=\"outgoing\""),
            std::string::npos);
  manager.ApplyProfiles();  // the traffic-direction profiles carry no settings
  EXPECT_EQ(profile->GetDirection(), 1);
}

TEST_F(ConfigProfileTest, ParameterObjectsTakeFileValuesAndProfiles) {
  ObjectModule module;
  Write(ModulePath("objects"), "<Pars Module=\"objects\"><Par Var=\"count\" Val=\"7\" /><Par Var=\"name\" "
                               "Val=\"way too long\" /></Pars>");
  ASSERT_TRUE(module.Load());
  EXPECT_EQ(module.count, 7);
  EXPECT_STREQ(module.name, "");  // refused: does not fit the buffer
  ConfigParam* name = module.FindParam("name");
  EXPECT_TRUE(name->SetValue("abc"));
  // SetValue returns true only for a change; setting the same text again gives false and leaves
  // the value as it is.
  EXPECT_FALSE(name->SetValue("abc"));
  EXPECT_STREQ(module.name, "abc");

  ConfigProfile profile("mode", "fast");
  profile.AddSetting({"objects", "count", "9"});
  // Same parameter name but another module: were the module name ignored, this later setting would
  // turn the 9 into 1.
  profile.AddSetting({"other", "count", "1"});
  module.ApplyProfile(profile);
  EXPECT_EQ(module.count, 9);
  EXPECT_TRUE(module.FindParam("count")->IsAdvanced());
  std::unique_ptr<IXML_Node, int (*)(IXML_Node*)> shown(module.ToXml(false), DeleteXMLNode);
  // An advanced parameter is left out of the XML until SetShowAdvanced(true).
  EXPECT_EQ(std::string(shown->XmlToStringRef()).find("Var=\"count\""), std::string::npos);
  module.SetShowAdvanced(true);
  std::unique_ptr<IXML_Node, int (*)(IXML_Node*)> advanced(module.ToXml(false), DeleteXMLNode);
  EXPECT_NE(std::string(advanced->XmlToStringRef()).find("Var=\"count\" Val=\"9\""), std::string::npos);
}

TEST_F(ConfigProfileTest, UnregisteredModulesDescribeThemselves) {
  ConfigModuleLensType lens;
  std::unique_ptr<IXML_Node, int (*)(IXML_Node*)> node(lens.ToXml(true), DeleteXMLNode);
  EXPECT_EQ(node->GetNbChilds(), 0);
  EXPECT_TRUE(lens.IsRestartNeeded());
  ConfigModuleSequence clips;
  Write(ModulePath("videoclip"), "<Pars Module=\"videoclip\"><Par Var=\"AutomaticVideoClipUpload\" Val=\"yes\" /></Pars>");
  ASSERT_TRUE(clips.Load());
  EXPECT_TRUE(RuntimeSettings::Global().GetAutomaticVideoClipUpload());
  // The settings object outlives this test, so the flag is put back.
  RuntimeSettings::Global().SetAutomaticVideoClipUpload(false);
}
