/*
 * Checks how package paths are built below a temporary root and how folders are made there.
 * SetUpPackageDirs composes the run-time paths from a package name and a device name, and the
 * getters hand them out afterwards; until then they return null. Fixed system paths need no set-up
 * but still carry the root prefix. The composed paths and the application name are process-wide,
 * so they outlast a single test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "FileContents.h"
#include "TempRoot.h"
#include "foundation/PackagePaths.h"

namespace {

class PackagePathsTest : public ::testing::Test {
 protected:
  // The expected package folder, with the temporary root put in front.
  std::string Package() const { return root_("/usr/local/packages/app"); }
  TempRoot root_;
};

TEST_F(PackagePathsTest, RunTimePathsResolveUnderTheRoot) {
  SetUpPackageDirs("app", "00408CAABBCC");
  struct {
    const char* (*getter)();
    const char* part;
  } const cases[] = {
      {GetPackageDir, ""},
      {GetBinDir, "/Bin"},
      {GetLegalNoticePath, "/Bin/legalnotice.txt"},
      {GetConfigDir, "/localdata/Config"},
      {GetVideoClipsDir, "/localdata/VideoClips"},
      {GetLocalDataDir, "/localdata/00408CAABBCC"},
      {GetTempDir, "/Workdir/Temp"},
      {GetDataDir, "/Workdir/Data"},
      {GetDataPushDir, "/Workdir/DataPush"},
      {GetMeasuresDir, "/Workdir/Measures"},
      {GetCloudDir, "/Workdir/Cloud"},
      {GetBacktraceDir, "/Workdir/Backtrace"},
      {GetBugReportDir, "/Workdir/DbgBugReport"},
      {GetCACertsDir, "/Workdir/CACerts"},
      {GetCABundlePath, "/Workdir/CACerts/CABundle.pem"},
      {GetPlatformCACertPath, "/Workdir/CACerts/DOVivuvOZAvar.pem"},
  };
  for (const auto& c : cases) {
    ASSERT_NE(nullptr, c.getter()) << c.part;
    EXPECT_EQ(Package() + c.part, c.getter());
  }

  // Only Bin is made; the legal notice is a link into the package's html folder.
  struct stat st;
  EXPECT_EQ(0, stat(GetBinDir(), &st));
  // Set-up only composes this path; code that wants to write there has to create the folder first.
  EXPECT_NE(0, stat(GetTempDir(), &st));
  char target[512] = "";
  // readlink adds no terminator, so the returned length bounds the text below.
  const ssize_t n = readlink(GetLegalNoticePath(), target, sizeof target - 1);
  ASSERT_GT(n, 0);
  EXPECT_EQ(Package() + "/html/legalnotice.txt", std::string(target, static_cast<size_t>(n)));
}

TEST_F(PackagePathsTest, ExistingLegalNoticeIsLeftAlone) {
  // Bin and its notice must exist before set-up runs, or set-up would put its link there.
  ASSERT_TRUE(MakeDirs((Package() + "/Bin").c_str()));
  WriteAll(Package() + "/Bin/legalnotice.txt", "own text");
  SetUpPackageDirs("app", "DEV");
  EXPECT_EQ("own text", ReadAll(GetLegalNoticePath()));
  struct stat st;
  // lstat looks at the entry itself; stat would follow a link and report a regular file for its
  // target too.
  ASSERT_EQ(0, lstat(GetLegalNoticePath(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(PackagePathsTest, SetUpWithoutNameKeepsThePreviousSet) {
  SetUpPackageDirs("app", "DEV");
  const char* before = GetTempDir();
  // A null and an empty name are both ignored, so paths composed earlier stay valid.
  SetUpPackageDirs(nullptr, "DEV");
  SetUpPackageDirs("", "DEV");
  EXPECT_STREQ(before, GetTempDir());
}

TEST_F(PackagePathsTest, FixedPathsCarryTheRootAndNamesDoNot) {
  struct {
    const char* (*getter)();
    const char* path;
  } const rooted[] = {
      {GetPackagesRoot, "/usr/local/packages"},       {GetUsrLocal, "/usr/local"},
      {GetSdCardMount, "/var/spool/storage/SD_DISK"}, {GetResolvConf, "/etc/resolv.conf"},
      {GetMgmtCADir, "/etc/certs/mgmt/ca"},           {GetInstallBinDir, "/nand/Vantrel/Bin"},
      {GetRegistryFilePath, "/usr/VantrelRegistry"},  {GetTimeCfgPath, "/usr/Vantrel/Bin/Config/time.cfg"},
  };
  for (const auto& c : rooted) EXPECT_EQ(root_(c.path), c.getter());
  // These four are bare names or relative parts, meant to be joined to a folder, so no root is
  // added.
  EXPECT_STREQ("CABundle.pem", GetCABundleName());
  EXPECT_STREQ("legalnotice.txt", GetLegalNoticeName());
  EXPECT_STREQ("Workdir/BackUp", GetBackUpSubdir());
  EXPECT_STREQ("Workdir/Incidents", GetIncidentsSubdir());
}

TEST_F(PackagePathsTest, StripVideoClipsDir) {
  SetUpPackageDirs("app", "DEV");
  const std::string folder = GetVideoClipsDir();
  const std::string inside = folder + "/clip1.mp4";
  EXPECT_STREQ("clip1.mp4", StripVideoClipsDir(inside.c_str()));
  // The result borrows from the argument: it starts after the folder and its slash, and lives only
  // as long as that text.
  EXPECT_EQ(inside.c_str() + folder.size() + 1, StripVideoClipsDir(inside.c_str())) << "points into the text";
  // A sibling folder that merely begins with the same letters must not match, so the character
  // after the folder has to be a slash.
  EXPECT_EQ(nullptr, StripVideoClipsDir((folder + "X/clip1.mp4").c_str()));
  EXPECT_EQ(nullptr, StripVideoClipsDir(folder.c_str()));
  EXPECT_EQ(nullptr, StripVideoClipsDir(nullptr));
}

TEST_F(PackagePathsTest, MakeDirsCreatesWithoutAShell) {
  // A shell would split this at the blank and run touch after the semicolon; here both are plain
  // characters in folder names.
  const std::string deep = root_.Path() + "/a b/c;touch x/d";
  EXPECT_TRUE(MakeDirs(deep.c_str()));
  struct stat st;
  ASSERT_EQ(0, stat(deep.c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_NE(0, stat((root_.Path() + "/a").c_str(), &st)) << "the blank did not split the path";
  // Folders that already exist count as success, so the call can be repeated.
  EXPECT_TRUE(MakeDirs(deep.c_str()));

  // A regular file cannot serve as a parent folder, so the call below it must fail.
  WriteAll(root_.Path() + "/file", "");
  EXPECT_FALSE(MakeDirs((root_.Path() + "/file/sub").c_str()));
  EXPECT_FALSE(MakeDirs(nullptr));
}

TEST_F(PackagePathsTest, JoinPathAllocNeverReadsPastTheFolder) {
  char* joined = JoinPathAlloc("/var/log", 8, "x.txt");
  ASSERT_NE(nullptr, joined);
  EXPECT_STREQ("/var/log/x.txt", joined);
  std::free(joined);
  // The length is only an upper limit: 100 is given for 8 characters, and the copy stops at the
  // terminator. The caller releases the result with free.
  joined = JoinPathAlloc("/var/log", 100, "x");
  ASSERT_NE(nullptr, joined);
  EXPECT_STREQ("/var/log/x", joined);
  std::free(joined);
}

// Runs in a freshly started copy of the test program, before anything set the folders up.
TEST(PackagePathsDeathTest, RunTimeGettersAreNullBeforeSetUp) {
  // This style starts the program anew for the child. A plain fork would inherit paths that
  // earlier tests had set up.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const bool unset = GetAppName() == nullptr && GetPackageDir() == nullptr && GetTempDir() == nullptr &&
                           GetLocalDataDir() == nullptr && GetLegalNoticePath() == nullptr;
        const bool fixed = GetPackagesRoot() != nullptr && GetRegistryFilePath() != nullptr;
        std::exit(unset && fixed ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(AppNameTest, StoredName) {
  const char* previous = GetAppName();
  SetAppName("curbwarden");
  EXPECT_STREQ("curbwarden", GetAppName());
  SetAppName(previous);
}

}  // namespace
