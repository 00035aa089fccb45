// The bug report's files as a stopped report leaves them: the archive is renamed into place only once tar has
// written it whole, and what a kill left (the work folder, the temporary archive) goes with the next report.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "ConfigFixture.h"
#include "FileCallsProbe.h"
#include "core/DbgBugReport.h"
#include "core/DeviceID.h"

namespace {

class NoCamera : public BugReportHooks {
 public:
  bool WritePlatformParameters(const std::string& path) override {
    std::ofstream(path) << "root.Brand=Vuro\n";
    return true;
  }
  void AppendPresetListXml(IXML_Node*) override {}
};

class BugReportFiles : public ConfigFixture {};

TEST_F(BugReportFiles, TheArchiveComesWholeAndAStoppedReportsLeftoversGo) {
  DeviceID identity;
  identity.SetName("0240AABBCCDD");
  NoCamera camera;
  DbgBugReport report(&identity, nullptr);
  report.SetHooks(&camera);
  const std::string dir = GetBugReportDir();
  ASSERT_TRUE(MakeDirs((dir + "/0240AABBCCDD_20230101000000000/Config").c_str()));
  Write(dir + "/0240AABBCCDD_20230101000000000/Config/log.xml", "<Pars");
  Write(dir + "/0240AABBCCDD_20230101000000000.tar.gz.tmp", "cut");
  ASSERT_TRUE(MakeDirs((dir + "/kept").c_str()));

  FileCallsProbe probe;
  std::string archive;
  {
    ScopedFileCalls scoped(&probe);
    ASSERT_TRUE(report.Create(&archive));
  }
  const std::string name = archive.substr(dir.size() + 1);
  const std::vector<std::string> steps = probe.Steps();
  EXPECT_NE(std::find(steps.begin(), steps.end(), "rename " + archive + ".tmp " + archive), steps.end());
  struct stat info;
  EXPECT_EQ(stat((dir + "/0240AABBCCDD_20230101000000000").c_str(), &info), -1);
  EXPECT_EQ(stat((dir + "/0240AABBCCDD_20230101000000000.tar.gz.tmp").c_str(), &info), -1);
  EXPECT_EQ(stat((archive + ".tmp").c_str(), &info), -1);
  EXPECT_EQ(stat((dir + "/kept").c_str(), &info), 0) << "a folder that is no report's stays";
  ASSERT_EQ(stat(archive.c_str(), &info), 0);
  EXPECT_GT(info.st_size, 0);
}

}  // namespace
