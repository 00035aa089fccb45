/*
 * Runs the configuration manager from start to saved file, over module files in a temporary root.
 * A test typically prepares files, loads and saves them through Started, applies a "Config" text,
 * and then compares the result of the apply, the file on disk and the live process-wide value. The
 * live values outlast a manager, so they are reset wherever a leftover could pass for a value
 * loaded from a file. Time is moved by hand on the manual clock, which lets the expiry be tested
 * without waiting.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>

#include "ConfigFixture.h"
#include "LogSettle.h"
#include "core/CfgFile.h"
#include "core/ConfigPar.h"
#include "foundation/LogClientScope.h"

namespace {

class ConfigManagerTest : public ConfigFixture {
 protected:
  // A space follows each name, the last one too, so the expected text has to end in a space.
  static std::string Names(ConfigManager& manager) {
    std::string names;
    for (const std::string& name : manager.GetModuleNames()) names += name + " ";
    return names;
  }
};

}  // namespace

TEST_F(ConfigManagerTest, StartWritesEveryModuleFileInOrder) {
  auto manager = Started();
  EXPECT_EQ(Names(*manager),
            "failsafe image watchdog communication log stream PTZ axevent datapush backUp triggers incident "
            "datapush_ch1 datapush_ch2 datapush_ch3 datapush_ch4 ");
  for (const std::string& name : manager->GetModuleNames()) {
    EXPECT_TRUE(FileExists(ModulePath(name).c_str())) << name;
  }
  std::unique_ptr<IXML_Node, int (*)(IXML_Node*)> config(manager->GetConfigXml(false), DeleteXMLNode);
  // Twelve modules and the four datapush channels make 16, so the last child has index 15.
  ASSERT_EQ(config->GetNbChilds(), 16);
  EXPECT_STREQ(config->GetChild(0)->GetAttributeStringRef("Module"), "failsafe");
  EXPECT_STREQ(config->GetChild(15)->GetAttributeStringRef("Module"), "datapush_ch4");
}

// Which changes need a new start, and what each leaves in the file and in the live value.
TEST_F(ConfigManagerTest, RestartMatrix) {
  // restart is the exact result expected from Apply, fileValue is what the module file holds
  // afterwards, and live is left null where no running value is compared. Out-of-range numbers are
  // held to the limit and not refused: 300000 for XMLRate_MaxMsg is saved as 200000. A malformed
  // address is refused and the old one stays. Where the same module comes twice in one text, both
  // parts are applied in order, so statusPeriodSec goes to 60 and ends at 120.
  struct Case {
    std::string config;
    int restart;
    std::string module, var, fileValue;
    std::function<std::string()> live;
    std::string liveValue;
  } cases[] = {
      {OnePar("image", "ViewArea", "String", "Area 2"), 1, "image", "ViewArea", "Area 2",
       [] { return RuntimeSettings::Global().GetViewArea(); }, ""},
      {OnePar("image", "ViewArea", "String", ""), 0, "image", "ViewArea", "", nullptr, ""},
      {OnePar("communication", "http_port", "Int", "8081"), 1, "communication", "http_port", "8081",
       [] { return std::to_string(CommunicationSettings::Global().GetHttpPort()); }, "8081"},
      {OnePar("datapush", "NbOfChannel", "Int", "3"), 1, "datapush", "NbOfChannel", "3", nullptr, ""},
      {OnePar("datapush", "Enable", "Bool", "yes"), 0, "datapush", "Enable", "yes", nullptr, ""},
      {OnePar("datapush_ch1", "NbOfRetry", "Int", "5"), 0, "datapush_ch1", "NbOfRetry", "5", nullptr, ""},
      {OnePar("Failsafe", "LowFPS_Threshold", "Float", "6"), 0, "failsafe", "LowFPS_Threshold", "4.000000",
       [] { return std::to_string(FailsafeManager::GetInstance()->GetLowFpsThreshold()); }, "4.000000"},
      {OnePar("failsafe", "lowfps_threshold", "Float", "0.5"), 0, "failsafe", "LowFPS_Threshold", "1.000000",
       [] { return std::to_string(FailsafeManager::GetInstance()->GetLowFpsThreshold()); }, "1.000000"},
      {"<Config><Pars Module=\"log\"><Par Var=\"statusPeriodSec\" Type=\"Int\" Val=\"60\" /></Pars>"
       "<Pars Module=\"log\"><Par Var=\"statusPeriodSec\" Type=\"Int\" Val=\"120\" /></Pars></Config>",
       0, "log", "statusPeriodSec", "120", [] { return std::to_string(RuntimeSettings::Global().GetStatusPeriodSec()); },
       "120"},
      {OnePar("communication", "XMLRate_MaxMsg", "Int", "300000"), 0, "communication", "XMLRate_MaxMsg", "200000",
       [] { return std::to_string(CommunicationSettings::Global().GetXMLRateMaxMsg()); }, "200000"},
      {OnePar("communication", "modbus_port", "Int", "1502"), 1, "communication", "modbus_port", "1502", nullptr, ""},
      {OnePar("communication", "EnableVexoXML", "Bool", "yes"), 0, "communication", "EnableVexoXML", "yes",
       [] { return std::to_string(CommunicationSettings::Global().IsProtocolsRefreshRequested()); }, "1"},
      {OnePar("communication", "modbus_ipaddress", "String", "10.0.0.300"), 0, "communication", "modbus_ipaddress",
       "192.168.123.100", nullptr, ""},
      {OnePar("image", "ViewArea", "String", std::string(128, 'x')), 0, "image", "ViewArea", "", nullptr, ""},
      {"<Config />", 0, "failsafe", "LowFPS_Threshold", "4.000000", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config.substr(0, 120));
    ResetLiveValues();
    // Started loads whatever files it finds, so without an empty folder the saved values of one
    // row would become the starting values of the next.
    RemoveDirectoryTree(GetConfigDir());
    MakeDirs(GetConfigDir());
    auto manager = Started();
    EXPECT_EQ(Apply(*manager, c.config), c.restart);
    EXPECT_EQ(FileValue(c.module, c.var), c.fileValue);
    // An empty std::function throws when called, so rows without a live check are skipped here.
    if (c.live) {
      EXPECT_EQ(c.live(), c.liveValue);
    }
  }
}

TEST_F(ConfigManagerTest, CountsChangesLogsThemAndTouchesTheUpdateTime) {
  auto manager = Started();
  LogCapture& capture = SettledLogCapture();
  // This is 1000 seconds in nanoseconds. The update time is kept from the last change and does not
  // follow the clock, so the value read next is still the old one, and the first apply below
  // brings it to before + 1000.
  clock_.Advance(1000LL * 1000000000LL);
  const long before = manager->GetLastConfigUpdateTime();
  EXPECT_EQ(Apply(*manager, OnePar("PTZ", "PresetTolerance_Zoom", "Int", "5")), 0);
  EXPECT_EQ(Apply(*manager, OnePar("PTZ", "PresetTolerance_Zoom", "Int", "5")), 0);
  // The result 0 says that no restart is needed, not that the value was taken. The refusal shows
  // in the log line and in the file, which still holds 80.
  EXPECT_EQ(Apply(*manager, OnePar("triggers", "CPU_Load", "Int", "abc")), 0);
  // Three applies give four records, because the refused value logs its reason before the count of
  // its apply.
  std::vector<LogRecord> records = capture.WaitFor(4, "ConfigurationManager");
  ASSERT_GE(records.size(), 4u);
  EXPECT_EQ(records[0].freeText, "Number of parameters updated: [1]");
  EXPECT_EQ(records[1].freeText, "Number of parameters updated: [0]");
  EXPECT_EQ(records[2].freeText, "Module triggers: CPU_Load=abc refused: not an integer");
  EXPECT_EQ(records[3].freeText, "Number of parameters updated: [0]");
  EXPECT_EQ(manager->GetLastConfigUpdateTime(), before + 1000);
  EXPECT_EQ(Read(std::string(GetTempDir()) + "/lastconfigupdatetime"), std::to_string(before + 1000));
  EXPECT_EQ(FileValue("PTZ", "PresetTolerance_Zoom"), "5");
  EXPECT_EQ(FileValue("triggers", "CPU_Load"), "80");
}

TEST_F(ConfigManagerTest, CommunicationSettingsSurviveARestartAndSetConfigChangesThem) {
  Write(ModulePath("communication"),
        "<Pars Module=\"communication\" FileName=\"/elsewhere/x.xml\" SubType=\"Communication\">"
        "<Par Var=\"EnableVexoXML\" Val=\"yes\" /><Par Var=\"port\" Val=\"21000\" />"
        "<Par Var=\"modbus_slaveID\" Val=\"300\" /></Pars>");
  {
    auto manager = Started();
    EXPECT_TRUE(CommunicationSettings::Global().GetEnableVexoXML());
    EXPECT_EQ(CommunicationSettings::Global().GetPort(), 21000);
    // The file asks for 300, and loading holds it to 255.
    EXPECT_EQ(CommunicationSettings::Global().GetModbus().slaveId, 255);
  }
  // The FileName attribute in the loaded file does not steer the save: SaveAll has run by now and
  // nothing was written to that path.
  EXPECT_FALSE(FileExists("/elsewhere/x.xml"));
  // With the live values back at their start, the 21000 found after the next load can come only
  // from the file that the first manager saved.
  ResetLiveValues();
  auto manager = Started();
  EXPECT_TRUE(CommunicationSettings::Global().GetEnableVexoXML());
  EXPECT_EQ(CommunicationSettings::Global().GetPort(), 21000);
  EXPECT_EQ(FileValue("communication", "port"), "21000");

  {
    // The client whose change asks for the refresh is kept with it: what the refresh prints is that client's line.
    const LogClientScope client("10.0.0.5");
    // PORT finds the Par named port, since the names of Pars are matched without regard to case.
    // Both changes reach the running settings at once, so the result is 0, unlike a change of
    // http_port, which gives 1.
    EXPECT_EQ(Apply(*manager, "<Config><Pars Module=\"communication\"><Par Var=\"PORT\" Type=\"Int\" "
                              "Val=\"22000\" /><Par Var=\"EnableVexoXML\" Type=\"Bool\" Val=\"no\" /></Pars>"
                              "</Config>"),
              0);
  }
  EXPECT_EQ(CommunicationSettings::Global().GetPort(), 22000);
  EXPECT_FALSE(CommunicationSettings::Global().GetEnableVexoXML());
  // The new port is left as a pending change for whoever serves it to take, and the protocol
  // switch leaves a refresh request in the same way.
  EXPECT_TRUE(CommunicationSettings::Global().TakeChanged(CommChange::kXmlPort));
  std::string askedBy;
  // The client scope has ended by now, so the name can come only from what was stored with the
  // request.
  EXPECT_TRUE(CommunicationSettings::Global().TakeProtocolsRefresh(&askedBy));
  EXPECT_EQ(askedBy, "10.0.0.5");
  EXPECT_EQ(FileValue("communication", "port"), "22000");
  EXPECT_EQ(FileValue("communication", "EnableVexoXML"), "no");
}

TEST_F(ConfigManagerTest, BadModuleFilesKeepTheDefaultsAndAreRewritten) {
  // In turn: XML that is cut short, a root that is not Pars, a module name that differs only in
  // case, and the name of another module. The last three are well formed, so they are turned down
  // for their root or their name. In each case the 60 is ignored and 900 is both used and saved.
  struct Case {
    const char* text;
  } cases[] = {{"<Pars Module=\"log\"><Par"},
               {"<Other Module=\"log\"><Par Var=\"statusPeriodSec\" Val=\"60\" /></Other>"},
               {"<Pars Module=\"Log\"><Par Var=\"statusPeriodSec\" Val=\"60\" /></Pars>"},
               {"<Pars Module=\"failsafe\"><Par Var=\"statusPeriodSec\" Val=\"60\" /></Pars>"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ResetLiveValues();
    Write(ModulePath("log"), c.text);
    auto manager = Started();
    EXPECT_EQ(RuntimeSettings::Global().GetStatusPeriodSec(), 900);
    EXPECT_EQ(FileValue("log", "statusPeriodSec"), "900");
  }
  // Values without bounds load held to the module's own range; unknown Pars are dropped at the next save.
  Write(ModulePath("log"),
        "<Pars Module=\"log\"><Par Var=\"statusPeriodSec\" Val=\"60\" Type=\"Int\" /><Par Var=\"old\" Val=\"1\" />"
        "<Par Var=\"maxLogSizeMB\" Val=\"5000\" Min=\"0\" Max=\"9999\" /></Pars>");
  auto manager = Started();
  EXPECT_EQ(RuntimeSettings::Global().GetStatusPeriodSec(), 60);
  // The 5000 lies within the bounds the file gives itself, 0 to 9999, but the module's own limit
  // of 1024 decides.
  EXPECT_EQ(Logger::GetInstance()->GetMaxSizeMB(), 1024);
  EXPECT_EQ(FileValue("log", "old"), "<none>");
  EXPECT_EQ(FileValue("log", "maxLogSizeMB"), "1024");
}

TEST_F(ConfigManagerTest, AFailedWriteKeepsTheOldFileByteForByte) {
  auto manager = Started();
  const std::string before = Read(ModulePath("incident"));
  // A folder where the temporary file would go: the write cannot happen.
  ASSERT_EQ(mkdir((ModulePath("incident") + ".temp").c_str(), 0755), 0);
  LogCapture& capture = SettledLogCapture();
  // The result is 0 here as well, so a caller cannot tell from it that the save failed; the log
  // tells.
  EXPECT_EQ(Apply(*manager, OnePar("incident", "IncidentFifoSize", "Int", "50")), 0);
  EXPECT_EQ(Read(ModulePath("incident")), before);
  std::vector<LogRecord> records = capture.WaitFor(2, "ConfigurationManager");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].freeText, "Failed to write module file " + ModulePath("incident"));
  // A change that could not be saved is not counted as an update.
  EXPECT_EQ(records[1].freeText, "Number of parameters updated: [0]");
  // Writing a parameter straight to the file meets the same blocked temporary path: it reports 0
  // and leaves the old bytes in place.
  EXPECT_EQ(ConfigModule::SetIntParamInFile("incident", "IncidentFifoSize", 60), 0);
  EXPECT_EQ(Read(ModulePath("incident")), before);
}

TEST_F(ConfigManagerTest, StartUpMigrations) {
  // The legacy file reaches every module file that has the key, then is moved aside.
  Started();
  // The start above must come first, since it creates the module files whose keys are looked up.
  // statusPeriodSec then lands in the log module and IncidentFifoSize in incident, while the
  // unknown key does not stop the migration.
  Write(std::string(GetBinDir()) + "/config", "statusPeriodSec=77\nIncidentFifoSize=12\nunknown=1\n");
  // A ".cfg" file overrides whatever the ".xml" file held.
  Write(ConfigPath("PTZ.cfg"), "PresetTolerance_Zoom=42\npresettolerance_pan=2.5\n");
  // The Tilt of 9 does not survive: the ".cfg" file beside it names no Tilt, and the value ends as
  // 1.000000.
  Write(ModulePath("PTZ"), "<Pars Module=\"PTZ\"><Par Var=\"PresetTolerance_Tilt\" Val=\"9\" /></Pars>");
  Write(ConfigPath("datapush_ch2.cfg"), "Hostname=push.example\n");
  auto manager = Started();
  EXPECT_EQ(RuntimeSettings::Global().GetStatusPeriodSec(), 77);
  EXPECT_EQ(FileValue("incident", "IncidentFifoSize"), "12");
  EXPECT_FALSE(FileExists((std::string(GetBinDir()) + "/config").c_str()));
  EXPECT_TRUE(FileExists((std::string(GetBinDir()) + "/config.bak").c_str()));
  EXPECT_EQ(FileValue("PTZ", "PresetTolerance_Zoom"), "42");
  // The key in the ".cfg" file is matched without regard to case, and its 2.5 is saved with the
  // six decimals of a float Par.
  EXPECT_EQ(FileValue("PTZ", "PresetTolerance_Pan"), "2.500000");
  EXPECT_EQ(FileValue("PTZ", "PresetTolerance_Tilt"), "1.000000");
  // The ".cfg" file has to go once it is taken over, or it would override the ".xml" file again at
  // the next start.
  EXPECT_FALSE(FileExists(ConfigPath("PTZ.cfg").c_str()));
  EXPECT_EQ(FileValue("datapush_ch2", "Hostname"), "push.example");
  EXPECT_FALSE(FileExists(ConfigPath("datapush_ch2.cfg").c_str()));
}

TEST_F(ConfigManagerTest, RaisedLogLevelExpires) {
  Write(ModulePath("log"),
        "<Pars Module=\"log\"><Par Var=\"logLevel\" Val=\"3\" /><Par Var=\"AdvanceLogDurationHrs\" Val=\"4\" /></Pars>");
  auto manager = Started();
  const long start = manager->GetLogLevelChangeTime();
  // The start time of the raised level is also kept in a file, so that a restart does not begin
  // the period anew.
  EXPECT_EQ(Read(std::string(GetTempDir()) + "/lastloglevelchangetime"), std::to_string(start));
  EXPECT_EQ(manager->CheckLogLevelExpiry(), 0);
  // One second short of the four hours the level still holds. The next step reaches exactly 4 *
  // 3600 seconds, and that already counts as expired.
  clock_.Advance((4LL * 3600 - 1) * 1000000000LL);
  EXPECT_EQ(manager->CheckLogLevelExpiry(), 0);
  EXPECT_EQ(Logger::GetInstance()->GetVerbosity(), 3);
  clock_.Advance(1000000000LL);
  EXPECT_EQ(manager->CheckLogLevelExpiry(), 1);
  EXPECT_EQ(Logger::GetInstance()->GetVerbosity(), 1);
  EXPECT_EQ(FileValue("log", "logLevel"), "1");
  // -1 means that no period is running, which is why the check after it has nothing to do and
  // returns 0.
  EXPECT_EQ(manager->GetLogLevelChangeTime(), -1);
  EXPECT_FALSE(FileExists((std::string(GetTempDir()) + "/lastloglevelchangetime").c_str()));
  EXPECT_EQ(manager->CheckLogLevelExpiry(), 0);

  // A start after a restart keeps the time already running.
  Logger::GetInstance()->SetVerbosity(1);
  // The clock now stands four hours past start, so a time taken afresh would differ. Getting start
  // back shows that it was read from the file written next.
  Write(ModulePath("log"), "<Pars Module=\"log\"><Par Var=\"logLevel\" Val=\"2\" /></Pars>");
  Write(std::string(GetTempDir()) + "/lastloglevelchangetime", std::to_string(start));
  auto again = Started();
  EXPECT_EQ(again->GetLogLevelChangeTime(), start);
}

TEST_F(ConfigManagerTest, ChangesFromSeveralThreadsAreSerialized) {
  auto manager = Started();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The loop variable t is captured by value because it changes while the threads run; manager
    // can be held by reference because the threads are joined before it goes.
    threads.emplace_back([&manager, t] {
      for (int k = 0; k < 10; ++k) {
        // The ranges of the threads do not overlap: thread 0 writes 10 to 19, thread 1 writes 110
        // to 119, up to 319 for the last.
        const std::string value = std::to_string(10 + t * 100 + k);
        Apply(*manager, OnePar("incident", "IncidentFifoSize", "Int", value));
        // This write goes to a module file without the manager object, while applies are running
        // in the other threads.
        ConfigModule::SetIntParamInFile("log", "statusPeriodSec", 100 + t * 25 + k);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Every file is one complete version whose value is the live one.
  std::unique_ptr<IXML_Node, int (*)(IXML_Node*)> incident(ConfigModule::LoadFile("incident"), DeleteXMLNode);
  ASSERT_NE(incident, nullptr);
  // Which thread writes last is not fixed, so the test asks only that the file and the live value
  // agree.
  EXPECT_EQ(FileValue("incident", "IncidentFifoSize"),
            std::to_string(manager->Targets().Incidents().GetFifoSize()));
  std::unique_ptr<IXML_Node, int (*)(IXML_Node*)> log(ConfigModule::LoadFile("log"), DeleteXMLNode);
  // A file cut short would not load, as the test of bad module files shows, so a node here means a
  // whole file.
  EXPECT_NE(log, nullptr);
  EXPECT_FALSE(FileExists((ModulePath("incident") + ".temp").c_str()));
}
