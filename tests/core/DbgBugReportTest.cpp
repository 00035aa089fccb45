/*
 * Creates debug bug reports in a temporary tree and looks inside the archives with tar. The
 * fixture lays out the files to be collected and the fake hooks supply the camera's own data;
 * Create then packs everything into one archive named after the device and the clock. Because the
 * test clock stands still until advanced, the tests know each archive's path beforehand. Failures
 * are checked through the returned value, the path and the log.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ConfigFixture.h"
#include "LogSettle.h"
#include "WaitFor.h"
#include "core/DbgBugReport.h"
#include "core/DeviceID.h"
#include "foundation/ChildProcess.h"

namespace {

// Gives fixed camera data, so that a report can be made without a device.
class FakeCamera : public BugReportHooks {
 public:
  bool WritePlatformParameters(const std::string& path) override {
    std::ofstream(path) << "root.Brand=Vuro\n";
    return true;
  }
  void AppendPresetListXml(IXML_Node* list) override { list->AddChild(CreateXMLNode("Preset", "1")); }
};

// The names inside a gzip-compressed tar archive, one per line.
std::string ListArchive(const std::string& archive) {
  int out = -1;
  // The four null pointers after the archive name fill the unused argument places; out receives
  // the end from which tar's output is read.
  pid_t pid = SpawnWithPipes8Args("/bin/tar", "-t", "-z", "-f", archive.c_str(), nullptr, nullptr, nullptr, nullptr,
                                  nullptr, &out);
  std::string text;
  char buffer[4096];
  // The pipe is drained before the wait below: a child blocked on a full pipe would never exit.
  // Both end of file (0) and an error (-1) end the loop, which needs the signed result.
  for (ssize_t n; (n = read(out, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(out);
  WaitChildExitCode(pid);
  return text;
}

class DbgBugReportTest : public ConfigFixture {
 protected:
  void SetUp() override {
    ConfigFixture::SetUp();
    identity_.SetName("0240AABBCCDD");
    Write(ModulePath("log"), "<Pars Module=\"log\" />");
    MakeDirs(root_("/etc/ptz/ptzaurus/config").c_str());
    Write(root_("/etc/ptz/ptzaurus/config/presets.conf"), "1=home\n");
    // Set before any Create, which takes the preset list and the platform parameters from these
    // hooks.
    report_.SetHooks(&camera_);
  }
  DeviceID identity_;
  FakeCamera camera_;
  // Declared after identity_ and camera_, to which it is given pointers, so that it is destroyed
  // before them.
  DbgBugReport report_{&identity_, nullptr};
};

}  // namespace

TEST_F(DbgBugReportTest, ArchiveHoldsTheDiagnosticsAndReplacesTheLastOne) {
  std::string first;
  ASSERT_TRUE(report_.Create(&first));
  // The device name, then the clock's time down to the millisecond: 2023-11-14 22:13:20.000.
  const std::string name = "0240AABBCCDD_20231114221320000";
  EXPECT_EQ(first, std::string(GetBugReportDir()) + "/" + name + ".tar.gz");
  const std::string listing = ListArchive(first);
  for (const char* entry : {"/verinfo.txt", "/Config/log.xml", "/axconfigparam.txt", "/PTZPreset/presets.conf",
                                   "/PTZPreset/PTZPresetList.xml"}) {
    EXPECT_NE(listing.find(name + entry), std::string::npos) << entry << "\n" << listing;
  }
  // The folder of the same name must not keep its files once the archive is made.
  EXPECT_FALSE(FileExists((std::string(GetBugReportDir()) + "/" + name + "/verinfo.txt").c_str()));
  // The time is part of the name, so moving the clock gives the second report a different path;
  // the first archive is then deleted.
  clock_.AdvanceMs(1500);
  std::string second;
  ASSERT_TRUE(report_.Create(&second));
  EXPECT_NE(second, first);
  EXPECT_FALSE(FileExists(first.c_str()));
  EXPECT_TRUE(FileExists(second.c_str()));
}

TEST_F(DbgBugReportTest, AFailingArchiveIsReported) {
  // A folder where the archive would go: tar cannot write it.
  const std::string blocked = std::string(GetBugReportDir()) + "/0240AABBCCDD_20231114221320000.tar.gz";
  MakeDirs(blocked.c_str());
  LogCapture& capture = SettledLogCapture();
  std::string path = "unchanged";
  EXPECT_FALSE(report_.Create(&path));
  // A failed Create empties the caller's path, so no stale name can be taken for a report.
  EXPECT_EQ(path, "");
  // The record may reach the capture after Create has returned, hence the repeated look. A result
  // of 0 from find means that the text begins with these words.
  EXPECT_TRUE(WaitFor([&] {
    for (const LogRecord& record : capture.Records()) {
      if (record.freeText.find("Failed to create") == 0 && std::string(record.GetTypeName()) == "Error") return true;
    }
    return false;
  }));
}

// A report made and its path dropped: the archive is in place all the same.
TEST_F(DbgBugReportTest, AReportMadeWithoutItsPathIsInPlace) {
  EXPECT_EQ(report_.CreateAndDiscard(), 0);
  const std::string archive = std::string(GetBugReportDir()) + "/0240AABBCCDD_20231114221320000.tar.gz";
  EXPECT_NE(ListArchive(archive).find("0240AABBCCDD_20231114221320000/verinfo.txt"), std::string::npos);
}

// The tests' logger writes no files: with no log folder nothing is copied, and that is said.
TEST_F(DbgBugReportTest, LogsAreCopiedOnlyFromALogFolder) {
  ASSERT_EQ(Logger::GetInstance()->GetLogDirectory(), nullptr);
  LogCapture& capture = SettledLogCapture();
  const std::string folder = root_("/copy");
  MakeDirs(folder.c_str());
  // The target folder exists, so the refusal comes from the missing log folder alone.
  EXPECT_FALSE(report_.CopyLogs(folder));
  EXPECT_TRUE(WaitFor([&] {
    for (const LogRecord& record : capture.Records())
      if (record.freeText == "Bug report: (none) missing, left out") return true;
    return false;
  }));
  DIR* copy = opendir(folder.c_str());
  ASSERT_NE(copy, nullptr);
  int entries = 0;
  while (readdir(copy) != nullptr) ++entries;
  closedir(copy);
  // An empty directory still lists two entries, so 2 means that nothing was added.
  EXPECT_EQ(entries, 2) << "something was copied";  // "." and ".."
}
