// The configuration files read at start, as a restore or an old release may leave them: an older key=value file of
// many entries is merged with one read and one save per module file; a module file beyond its size bound or not a
// module file is refused whole, the built-in values kept (the data-push channels made from them), and rewritten by
// the next save.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ConfigFixture.h"
#include "FileCallsProbe.h"
#include "LogSettle.h"

namespace {

class ConfigStartFiles : public ConfigFixture {};

TEST_F(ConfigStartFiles, AnOlderFileOfManyEntriesSavesEachModuleFileOnce) {
  auto manager = Started();
  std::string legacy;
  for (int i = 0; i < 3000; ++i) {
    legacy += "statusPeriodSec=" + std::to_string(10 + i % 50) + "\n";
    legacy += "IncidentFifoSize=" + std::to_string(1 + i % 90) + "\n";
    legacy += "unknown" + std::to_string(i) + "=1\n";
  }
  Write(std::string(GetBinDir()) + "/config", legacy);

  FileCallsProbe probe;
  {
    ScopedFileCalls scoped(&probe);
    manager->ImportLegacyConfig();
  }
  const std::vector<std::string> steps = probe.Steps();
  const auto moduleRenames = std::count_if(steps.begin(), steps.end(), [](const std::string& step) {
    return step.rfind("rename ", 0) == 0 && step.find(".xml") != std::string::npos;
  });
  EXPECT_GE(moduleRenames, 2);
  EXPECT_LE(moduleRenames, manager->GetModuleCount());
  // The last entry of a key is the one that stays, as when the entries were applied one by one.
  EXPECT_EQ(FileValue("log", "statusPeriodSec"), std::to_string(10 + 2999 % 50));
  EXPECT_EQ(FileValue("incident", "IncidentFifoSize"), std::to_string(1 + 2999 % 90));
  EXPECT_FALSE(FileExists((std::string(GetBinDir()) + "/config").c_str()));
}

TEST_F(ConfigStartFiles, AModuleFileBeyondItsBoundIsRefusedAndRewritten) {
  Started();
  // A module file padded to a given size with an attribute of the root.
  auto padded = [](int period, size_t size) {
    const std::string head = "<Pars Module=\"log\" Pad=\"";
    const std::string tail = "\"><Par Var=\"statusPeriodSec\" Val=\"" + std::to_string(period) + "\" /></Pars>";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
  };
  Write(ModulePath("log"), padded(61, ConfigModule::kMaxFileBytes));
  Started();
  EXPECT_EQ(RuntimeSettings::Global().GetStatusPeriodSec(), 61) << "a file of the bound itself is read";

  RuntimeSettings::Global().Reset();
  const int builtIn = RuntimeSettings::Global().GetStatusPeriodSec();
  ASSERT_NE(builtIn, 62);
  Write(ModulePath("log"), padded(62, ConfigModule::kMaxFileBytes + 1));
  LogCapture& capture = SettledLogCapture();
  Started();
  EXPECT_EQ(RuntimeSettings::Global().GetStatusPeriodSec(), builtIn);
  bool logged = false;
  for (const LogRecord& record : capture.WaitFor(1, "ConfigurationManager")) {
    logged = logged || record.freeText == "Module file " + ModulePath("log") + " is larger than 1048576 bytes; "
                                          "built-in values kept";
  }
  EXPECT_TRUE(logged);
  // The save after the start wrote the built-in values back as an ordinary module file.
  EXPECT_LT(Read(ModulePath("log")).size(), 64u * 1024);
  EXPECT_EQ(FileValue("log", "statusPeriodSec"), std::to_string(builtIn));
}

// A module file that a restore or the host replaced by a FIFO, a device or a link out of the folder is no module
// file: the start reads none of them (nor waits in an open) and keeps the built-in values; a module's name is one
// file name of the configuration folder.
TEST_F(ConfigStartFiles, AModuleFileThatIsNoRegularFileOfTheFolderIsNeverOpened) {
  Started();
  RuntimeSettings::Global().Reset();
  const int builtIn = RuntimeSettings::Global().GetStatusPeriodSec();
  const std::string outside = std::string(GetConfigDir()) + "/../log-outside.xml";
  Write(outside, "<Pars Module=\"log\"><Par Var=\"statusPeriodSec\" Val=\"63\" /></Pars>");
  const std::vector<std::function<int(const std::string&)>> kinds = {
      [](const std::string& path) { return mkfifo(path.c_str(), 0600); },
      [](const std::string& path) { return symlink("/dev/zero", path.c_str()); },
      [&](const std::string& path) { return symlink(outside.c_str(), path.c_str()); },
      [](const std::string& path) { return symlink("/proc/self/fd/0", path.c_str()); },
  };
  for (size_t kind = 0; kind < kinds.size(); ++kind) {
    SCOPED_TRACE(kind);
    unlink(ModulePath("log").c_str());
    ASSERT_EQ(kinds[kind](ModulePath("log")), 0);
    EXPECT_EQ(ConfigModule::LoadFile("log"), nullptr);
    RuntimeSettings::Global().Reset();
    Started();
    EXPECT_EQ(RuntimeSettings::Global().GetStatusPeriodSec(), builtIn);
  }
  for (const std::string& name : {std::string("../log"), std::string("/etc/passwd"), std::string("/proc/self/fd/0"),
                                  std::string(".."), std::string("a\\b"), std::string(129, 'm')}) {
    EXPECT_EQ(ConfigModule::ModuleFilePath(name.c_str()), "") << name;
  }
  EXPECT_EQ(ConfigModule::ModuleFilePath(std::string(128, 'm').c_str()),
            std::string(GetConfigDir()) + "/" + std::string(128, 'm') + ".xml");
}

TEST_F(ConfigStartFiles, ARefusedDataPushFileStillGivesTheChannelsOfTheBuiltInValues) {
  Write(ModulePath("datapush"), "<Pars Module=\"datapush\"><Par Var=");
  auto manager = Started();
  const std::vector<std::string> names = manager->GetModuleNames();
  for (const char* channel : {"datapush_ch1", "datapush_ch2", "datapush_ch3", "datapush_ch4"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), channel), names.end()) << channel;
  }
  EXPECT_EQ(FileValue("datapush", "NbOfChannel"), "4");
}

}  // namespace
