/*
 * Checks the modules through a manager, both by the XML they write and by the values they exchange
 * with registered targets. FakeTargets plays several target interfaces in one object: it answers
 * with fixed or stored values and records what it is sent. Targets are registered before
 * ReloadAll, because loading already publishes values to them. A changed number of datapush
 * channels is checked on a second manager, since the apply reports that a restart is needed.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ConfigFixture.h"
#include "core/AlarmRule.h"
#include "core/DeviceID.h"
#include "core/IAlarmSource.h"
#include "core/SystemConfigModules.h"

namespace {

// A module's text with the configuration folder written as @CONFIG@.
std::string Portable(IXML_Node* node) {
  // A missing node becomes a text of its own, so the comparison fails with a readable message and
  // nothing is dereferenced.
  std::string text = node ? node->XmlToStringRef() : "<null>";
  const std::string dir = GetConfigDir();
  // Each pass searches from the beginning again, and the loop ends once no copy of the folder is
  // left.
  for (size_t at = text.find(dir); at != std::string::npos; at = text.find(dir)) text.replace(at, dir.size(), "@CONFIG@");
  return text;
}

class ConfigModulesTest : public ConfigFixture {};

// Pan and tilt are fixed and their setters drop the value; zoom is stored, so a change of it can
// be read back.
class FakeTargets : public PtzConfigTarget,
                    public PlatformEventConfigTarget,
                    public ViewAreaConfigTarget,
                    public StatusTriggerTarget {
 public:
  float GetPanTolerance() override { return 2.5f; }
  float GetTiltTolerance() override { return 3.5f; }
  int GetZoomTolerance() override { return zoom; }
  void SetPanTolerance(float) override {}
  void SetTiltTolerance(float) override {}
  void SetZoomTolerance(int value) override { zoom = value; }
  bool GetOutOfPresetAsFailsafe() override { return outOfPreset; }
  void SetOutOfPresetAsFailsafe(bool on) override { outOfPreset = on; }
  bool GetKeyEnabled(const char* key) override { return enabled[key]; }
  void SetKeyEnabled(const char* key, bool on) override { enabled[key] = on; }
  // The count check keeps an unknown key at 1. Plain indexing would insert it and give 0.
  int GetKeyType(const char* key) override { return marks.count(key) ? marks[key] : 1; }
  void SetKeyType(const char* key, int mark) override { marks[key] = mark; }
  void Redeclare() override { ++redeclared; }
  std::vector<std::string> GetEnabledViewAreaNames() override { return names; }
  bool UpdateTagTrigger(const char* tag, int category, int op, int value) override {
    triggers.push_back(std::string(tag) + " " + std::to_string(category) + " " + std::to_string(op) + " " +
                       std::to_string(value));
    return true;
  }

  int zoom = 7;
  bool outOfPreset = false;
  std::map<std::string, bool> enabled;
  std::map<std::string, int> marks;
  int redeclared = 0;
  std::vector<std::string> names;
  std::vector<std::string> triggers;
};

}  // namespace

// Every module as its ToXml writes it at start, against the golden files.
TEST_F(ConfigModulesTest, GoldenModuleXml) {
  ConfigManager manager;
  manager.ReloadAll();
  for (const std::string& name : manager.GetModuleNames()) {
    // The node returned by ToXml belongs to the caller, so it is held with the deleter for XML
    // nodes.
    std::unique_ptr<IXML_Node, int (*)(IXML_Node*)> node(manager.FindModule(name.c_str())->ToXml(false),
                                                          DeleteXMLNode);
    const std::string golden = std::string(CURBWARDEN_FIXTURES) + "/core/modules/" + name + ".xml";
    // With the variable set, the golden file is first written from the current output and the
    // comparison below matches it by itself. A run without the variable is what checks the
    // modules.
    if (std::getenv("CURBWARDEN_WRITE_GOLDEN")) Write(golden, Portable(node.get()) + "\n");
    EXPECT_EQ(Portable(node.get()) + "\n", Read(golden)) << name;
  }
}

TEST_F(ConfigModulesTest, RegisteredTargetsCarryTheLiveValues) {
  FakeTargets fake;
  fake.names = {"Area1", "Area2"};
  IAlarmSource cpu(nullptr, "CPU Load %");
  // This becomes rule 0 of the source, the one that the threshold CPU_Load reads and changes
  // below: 80 at first, then 95.
  cpu.AddIntRule(ALARM_WARNING, ALARM_GREATERTHAN, 80);
  ConfigManager manager;
  manager.Targets().SetPtz(&fake);
  manager.Targets().SetPlatformEvents(&fake);
  manager.Targets().SetViewAreas(&fake);
  manager.Targets().SetStatusTriggers(&fake);
  manager.Targets().SetTriggerSources(TriggerSources{&cpu, nullptr, nullptr, nullptr});
  manager.ReloadAll();
  manager.SaveAll();
  EXPECT_EQ(FileValue("PTZ", "PresetTolerance_Zoom"), "7");
  EXPECT_EQ(FileValue("failsafe", "ConsiderOutOfPresetAsFailSafe"), "no");

  EXPECT_EQ(Apply(manager, OnePar("triggers", "CPU_Load", "Int", "95")), 0);
  EXPECT_EQ(cpu.GetRuleIntValue(0, -1), 95);
  // Loading published the threshold of the file first.
  ASSERT_EQ(fake.triggers.size(), 2u);
  // The parts are tag, category, operator and threshold, as UpdateTagTrigger joins them.
  EXPECT_EQ(fake.triggers[0], "CPU Load % 1 2 80");
  EXPECT_EQ(fake.triggers[1], "CPU Load % 1 2 95");
  // A threshold whose source does not exist yet is kept by the module.
  EXPECT_EQ(Apply(manager, OnePar("triggers", "SD_Occupation", "Int", "70")), 0);
  EXPECT_EQ(FileValue("triggers", "SD_Occupation"), "70");
  // No trigger is published for a threshold without a source, so the count stays at two.
  EXPECT_EQ(fake.triggers.size(), 2u);

  // The platform events are declared again once per change of the module, however many keys changed.
  EXPECT_EQ(Apply(manager, "<Config><Pars Module=\"axevent\">"
                           "<Par Var=\"PTZPreset_KeyType\" Type=\"String\" Val=\"source\" />"
                           "<Par Var=\"LaneID_KeyEnable\" Type=\"Bool\" Val=\"yes\" /></Pars></Config>"),
            0);
  EXPECT_EQ(fake.redeclared, 1);
  // The text "source" reaches the target as mark 2.
  EXPECT_EQ(fake.marks["PTZPreset"], 2);
  // The Par is spelled LaneID, but the key handed to the target is LaneId, and the lookup in the
  // map depends on case.
  EXPECT_TRUE(fake.enabled["LaneId"]);

  // A view area must be one of the enabled ones.
  EXPECT_EQ(Apply(manager, OnePar("image", "ViewArea", "String", "Area3")), 0);
  EXPECT_EQ(Apply(manager, OnePar("image", "ViewArea", "String", "area2")), 1);
  // area2 is accepted for the enabled Area2 whatever its case, and it is saved as it was sent.
  EXPECT_EQ(FileValue("image", "ViewArea"), "area2");
}

TEST_F(ConfigModulesTest, DataPushChannelsFollowTheConfiguredCount) {
  {
    ConfigManager manager;
    manager.ReloadAll();
    manager.SaveAll();
    EXPECT_EQ(Apply(manager, OnePar("datapush", "NbOfChannel", "Int", "2")), 1);
  }
  ConfigManager manager;
  manager.ReloadAll();
  manager.SaveAll();
  // Twelve modules and two channels make 14.
  EXPECT_EQ(manager.GetModuleCount(), 14);
  EXPECT_EQ(manager.FindModule("datapush_ch3"), nullptr);
  EXPECT_EQ(Apply(manager, OnePar("datapush_ch2", "Type", "String", "Incident")), 0);
  EXPECT_EQ(FileValue("datapush_ch2", "Type"), "Incident");
  EXPECT_EQ(Apply(manager, OnePar("datapush_ch2", "KEYTYPE", "String", "secret")), 0);
  // "secret" is refused as a key type, so the file keeps the former one although the apply
  // returned 0.
  EXPECT_EQ(FileValue("datapush_ch2", "KEYTYPE"), "apikey");
  std::unique_ptr<IXML_Node, int (*)(IXML_Node*)> node(manager.FindModule("datapush_ch2")->ToXml(true), DeleteXMLNode);
  // The file holds Incident as it was sent, while the module writes its own spelling, incident.
  EXPECT_NE(Portable(node.get()).find("Var=\"Type\" Val=\"incident\""), std::string::npos);
}

TEST_F(ConfigModulesTest, FreeMemoryThresholdIsBoundByTheRam) {
  DeviceID identity;
  // The size of the memory is set before loading. It then serves as the upper bound, so the 1000
  // below is saved and used as 256.
  identity.SetTotalMemoryMB(256);
  ConfigManager manager;
  manager.Targets().SetDeviceID(&identity);
  manager.ReloadAll();
  EXPECT_EQ(Apply(manager, OnePar("watchdog", "MinRequiredFreeMem_MB", "Int", "1000")), 0);
  EXPECT_EQ(FileValue("watchdog", "MinRequiredFreeMem_MB"), "256");
  EXPECT_EQ(RuntimeSettings::Global().GetMinRequiredFreeMemMB(), 256);
}
