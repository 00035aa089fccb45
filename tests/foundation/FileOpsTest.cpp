#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "FileContents.h"
#include "TempRoot.h"
#include "foundation/FileOps.h"
#include "foundation/ManualTimeSource.h"

namespace {

class FileOpsTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return root_.Path() + "/" + name; }
  bool Exists(const std::string& name) const {
    struct stat st;
    return lstat(Path(name).c_str(), &st) == 0;
  }
  TempRoot root_;
};

TEST(WildcardMatchTest, Patterns) {
  struct {
    const char* pattern;
    const char* name;
    bool match;
  } const cases[] = {
      {"IP_*.so", "IP_a.so", true},
      {"IP_*.so", "IP_.so", true},
      {"IP_*.so", "IP_a.so.1", false},
      {"?", "", false},
      {"*", "", true},
      {"a*b*c", "abxbyc", true},
      {"a*b*c", "abxbycd", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"ABC", "abc", false},
      {"", "", true},
      {"", "a", false},
      {"*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaac", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.match, WildcardMatch(c.pattern, c.name)) << c.pattern << " " << c.name;
}

TEST_F(FileOpsTest, CopyFileContentsCopiesEveryByte) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{8192}, size_t{8193}, size_t{3 * 8192 + 17}}) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7 + 3);
    WriteAll(Path("src"), data);
    WriteAll(Path("dst"), std::string(50000, 'x'));
    EXPECT_TRUE(CopyFileContents(Path("dst").c_str(), Path("src").c_str())) << size;
    EXPECT_EQ(data, ReadAll(Path("dst"))) << size;
  }
}

TEST_F(FileOpsTest, CopyFileContentsReportsFailures) {
  WriteAll(Path("src"), "data");
  EXPECT_FALSE(CopyFileContents(Path("dst").c_str(), Path("missing").c_str()));
  EXPECT_FALSE(Exists("dst"));
  EXPECT_FALSE(CopyFileContents(Path("no/dst").c_str(), Path("src").c_str()));
  EXPECT_FALSE(CopyFileContents(nullptr, Path("src").c_str()));
  // A folder opens for reading but every read fails.
  ASSERT_EQ(0, mkdir(Path("folder").c_str(), 0755));
  EXPECT_FALSE(CopyFileContents(Path("dst").c_str(), Path("folder").c_str()));
  // Copying a file onto itself must not empty it.
  EXPECT_FALSE(CopyFileContents(Path("src").c_str(), Path("src").c_str()));
  EXPECT_EQ("data", ReadAll(Path("src")));
}

TEST_F(FileOpsTest, SmallFileOperations) {
  EXPECT_EQ(0, CreateDirectoryPath(Path("a/b/c").c_str()));
  struct stat st;
  ASSERT_EQ(0, stat(Path("a/b/c").c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(0, CreateDirectoryPath(Path("a/b/c").c_str()));

  WriteAll(Path("f"), "12345");
  EXPECT_TRUE(FileExists(Path("f").c_str()));
  EXPECT_TRUE(FileExistsBinary(Path("f").c_str()));
  EXPECT_FALSE(FileExists(Path("g").c_str()));
  EXPECT_EQ(5, GetFileSize(Path("f").c_str()));
  EXPECT_EQ(0, GetFileSize(Path("g").c_str()));
  EXPECT_TRUE(RenameFile(Path("f").c_str(), Path("g").c_str()));
  EXPECT_FALSE(RenameFile(Path("f").c_str(), Path("h").c_str()));
  EXPECT_EQ(0, DeleteFile(Path("g").c_str()));
  EXPECT_EQ(-1, DeleteFile(Path("g").c_str()));
}

// Files dated at local noon of a day some days before the fixed "now".
class PurgeTest : public FileOpsTest {
 protected:
  static constexpr time_t kNow = 1767225600 + 12 * 3600;  // 2026-01-01 12:00 UTC

  void MakeFile(const std::string& name, int daysOld) {
    WriteAll(Path(name), "x");
    const time_t when = kNow - static_cast<time_t>(daysOld) * 86400;
    struct timeval times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(0, utimes(Path(name).c_str(), times));
  }

  ManualTimeSource clock_{static_cast<int64_t>(kNow) * 1000000000LL};
  ScopedClock scoped_{&clock_};
};

TEST_F(PurgeTest, DeletesByAgeAndRemovesEmptiedFolders) {
  ASSERT_EQ(0, mkdir(Path("d").c_str(), 0755));
  ASSERT_EQ(0, mkdir(Path("d/old").c_str(), 0755));
  ASSERT_EQ(0, mkdir(Path("d/mixed").c_str(), 0755));
  MakeFile("d/a10", 10);
  MakeFile("d/a3", 3);
  MakeFile("d/old/a20", 20);
  MakeFile("d/mixed/a30", 30);
  MakeFile("d/mixed/a1", 1);
  PurgeOldFiles(Path("d").c_str(), 5);
  EXPECT_FALSE(Exists("d/a10"));
  EXPECT_TRUE(Exists("d/a3"));
  EXPECT_FALSE(Exists("d/old")) << "emptied sub-folder removed";
  EXPECT_FALSE(Exists("d/mixed/a30"));
  EXPECT_TRUE(Exists("d/mixed/a1"));
  EXPECT_TRUE(Exists("d"));
}

TEST_F(PurgeTest, DayLimits) {
  ASSERT_EQ(0, mkdir(Path("d").c_str(), 0755));
  MakeFile("d/a364", 364);
  MakeFile("d/a400", 400);
  PurgeOldFiles(Path("d").c_str(), 1000);  // counts as 365
  EXPECT_TRUE(Exists("d/a364"));
  EXPECT_FALSE(Exists("d/a400"));
  MakeFile("d/today", 0);
  PurgeOldFiles(Path("d").c_str(), 0);
  EXPECT_FALSE(Exists("d/today")) << "the start of today lies before now";
  EXPECT_FALSE(Exists("d/a364"));
}

TEST_F(PurgeTest, NeverFollowsALinkOutOfTheFolder) {
  ASSERT_EQ(0, mkdir(Path("d").c_str(), 0755));
  ASSERT_EQ(0, mkdir(Path("outside").c_str(), 0755));
  MakeFile("outside/precious", 100);
  ASSERT_EQ(0, symlink(Path("outside").c_str(), Path("d/link").c_str()));
  ASSERT_EQ(0, symlink(Path("outside/precious").c_str(), Path("d/filelink").c_str()));
  PurgeOldFiles(Path("d").c_str(), 0);
  EXPECT_TRUE(Exists("outside/precious"));
  EXPECT_FALSE(Exists("d/link")) << "the link itself is an old name of the folder";
  EXPECT_FALSE(Exists("d/filelink"));
}

TEST_F(PurgeTest, KeepFoldersVariant) {
  ASSERT_EQ(0, mkdir(Path("d").c_str(), 0755));
  ASSERT_EQ(0, mkdir(Path("d/sub").c_str(), 0755));
  MakeFile("d/sub/old", 50);
  PurgeOldFilesKeepFolders(Path("d").c_str(), 10);
  EXPECT_FALSE(Exists("d/sub/old"));
  EXPECT_TRUE(Exists("d/sub"));
}

}  // namespace
