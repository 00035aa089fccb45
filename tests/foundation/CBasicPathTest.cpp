/*
 * Checks where an application's folders come from: settings in the registry store if present,
 * otherwise paths built from the application name. Constructing a CBasicPath also moves settings
 * from older sections to the SYSTEM section. Each test runs on a registry store under its own
 * temporary root, so both the paths returned and the exact text left in the store can be compared.
 * The application name is shared by the process and must be put back after each test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "FileContents.h"
#include "TempRoot.h"
#include "foundation/CBasicPath.h"
#include "foundation/PackagePaths.h"
#include "foundation/Registry.h"

namespace {

class CBasicPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The store is a file in this folder, so the folder has to exist before a test sets a value.
    ASSERT_EQ(0, mkdir(root_("/usr").c_str(), 0755));
    previousName_ = GetAppName();
    SetAppName("app");
  }
  void TearDown() override { SetAppName(previousName_); }
  std::string Store() const { return ReadAll(root_("/usr/VantrelRegistry")); }

  TempRoot root_;
  const char* previousName_ = nullptr;
};

TEST_F(CBasicPathTest, DefaultsFromTheApplicationNameAreNotStored) {
  // The constructor writes the new object's address through this pointer; the other tests pass
  // null to go without.
  CBasicPath* handed = nullptr;
  std::unique_ptr<CBasicPath> paths(new CBasicPath(&handed));
  EXPECT_EQ(paths.get(), handed);
  const std::string package = root_("/usr/local/packages/app");
  EXPECT_EQ(package, paths->GetInstallRoot());
  EXPECT_EQ(package + "/Workdir", paths->GetWorkRoot());
  EXPECT_EQ(package + "/Bin", paths->GetBinDir());
  EXPECT_EQ(package + "/Bin/Services", paths->GetBinServicesDir());
  EXPECT_EQ(package + "/Workdir/Logs", paths->GetLogsDir());
  EXPECT_EQ(package + "/Workdir/Error", paths->GetErrorDir());
  EXPECT_EQ(package + "/Workdir/SequencesAna24H", paths->GetSequencesAna24HDir());
  EXPECT_EQ("", Store()) << "nothing written to the store";
}

TEST_F(CBasicPathTest, OldSectionsMigrateToSystem) {
  // Both DAI and ULMAR hold pathVantrel. DAI's /opt/v wins, yet both old sections are removed,
  // while OTHER is left alone.
  ASSERT_TRUE(RegistrySetString("Software\\VANTREL\\DAI", "Folders", "pathVantrel", "/opt/v"));
  ASSERT_TRUE(RegistrySetString("Software\\VANTREL\\DAI", "Folders", "pathWorkDir", "/data/w"));
  ASSERT_TRUE(RegistrySetString("Software\\VANTREL\\ULMAR", "Folders", "pathVantrel", "/ulmar"));
  ASSERT_TRUE(RegistrySetString("Software\\VANTREL\\OTHER", "Folders", "keep", "1"));
  CBasicPath paths(nullptr);
  EXPECT_STREQ("/opt/v", paths.GetInstallRoot());
  EXPECT_STREQ("/data/w/Logs", paths.GetLogsDir());
  EXPECT_FALSE(RegistryKeyExists("Software\\VANTREL\\DAI\\Folders"));
  EXPECT_FALSE(RegistryKeyExists("Software\\VANTREL\\ULMAR\\Folders"));
  EXPECT_EQ(
      "[Software\\VANTREL\\OTHER\\Folders]\nkeep=1\n"
      "[Software\\VANTREL\\SYSTEM\\Folders]\npathVantrel=/opt/v\npathWorkDir=/data/w\n",
      Store());

  // ULMAR alone migrates with the old defaults for what it lacks.
  ASSERT_TRUE(RegistryDeleteKey("Software\\VANTREL\\SYSTEM\\Folders"));
  // With SYSTEM deleted above, a new object migrates again. ULMAR has no pathWorkDir, so the work
  // root falls back to a fixed default instead of a path built from the name.
  ASSERT_TRUE(RegistrySetString("Software\\VANTREL\\ULMAR", "Folders", "pathVantrel", "/ulmar"));
  CBasicPath again(nullptr);
  EXPECT_STREQ("/ulmar", again.GetInstallRoot());
  EXPECT_STREQ("d:\\vantrel\\workdir", again.GetWorkRoot());
  EXPECT_FALSE(RegistryKeyExists("Software\\VANTREL\\ULMAR\\Folders"));
}

TEST_F(CBasicPathTest, NoApplicationNameGivesNoPackagePaths) {
  // TearDown restores the earlier name, so clearing it here does not reach other tests.
  SetAppName(nullptr);
  CBasicPath paths(nullptr);
  EXPECT_STREQ("", paths.GetInstallRoot());
  EXPECT_STREQ("", paths.GetLogsDir()) << "never a folder at the file-system root";
}

}  // namespace
