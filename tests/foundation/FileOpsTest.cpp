/*
 * Tests the file helpers on a real temporary tree: wildcard matching, copying, folder creation,
 * replacement through a temporary file, tree removal and purging by age. Replacement gets the
 * closest look: a probe installed in place of the system calls records their order or makes a
 * chosen one fail, and a lowered file size limit makes a real write fail. After a failure the
 * tests compare both the contents and the full list of names in the folder. Purge tests add a
 * fixed clock and set file times, so ages do not depend on the day of the run.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "FileCallsProbe.h"
#include "FileContents.h"
#include "ScopedLocalZone.h"
#include "TempRoot.h"
#include "foundation/FileOps.h"
#include "foundation/ManualTimeSource.h"

namespace {

class FileOpsTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return root_.Path() + "/" + name; }
  // Uses lstat, so a link counts as present even when its target is missing, and a link that was
  // removed counts as gone although its target remains.
  bool Exists(const std::string& name) const {
    struct stat st;
    return lstat(Path(name).c_str(), &st) == 0;
  }
  // Every name in the folder, so a forgotten temporary shows up.
  std::set<std::string> Names(const std::string& folder) const {
    std::set<std::string> names;
    if (DIR* dir = opendir(Path(folder).c_str())) {
      while (struct dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.insert(name);
      }
      closedir(dir);
    }
    return names;
  }
  // Returns the file type along with the permission bits, and describes a link itself instead of
  // its target. Callers mask with 07777 when they want the permissions alone; 0 means that nothing
  // is there.
  mode_t Mode(const std::string& name) const {
    struct stat st;
    return lstat(Path(name).c_str(), &st) == 0 ? st.st_mode : 0;
  }
  TempRoot root_;
};

TEST(WildcardMatchTest, Patterns) {
  // The last row has many stars and a name that fails at its final character. A matcher that
  // retries all ways of splitting the name among the stars would take very long to answer false.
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
  // Covers the empty file, one byte, 8192 bytes, one more than that, and 24593 bytes, which is
  // three times 8192 with a tail of 17.
  for (size_t size : {size_t{0}, size_t{1}, size_t{8192}, size_t{8193}, size_t{3 * 8192 + 17}}) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7 + 3);
    WriteAll(Path("src"), data);
    // Longer than the largest source, so a copy that did not truncate the destination would leave
    // a tail of x characters.
    WriteAll(Path("dst"), std::string(50000, 'x'));
    EXPECT_TRUE(CopyFileContents(Path("dst").c_str(), Path("src").c_str())) << size;
    EXPECT_EQ(data, ReadAll(Path("dst"))) << size;
  }
}

TEST_F(FileOpsTest, CopyFileContentsReportsFailures) {
  WriteAll(Path("src"), "data");
  EXPECT_FALSE(CopyFileContents(Path("dst").c_str(), Path("missing").c_str()));
  // A source that cannot be opened must not leave an empty destination behind.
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

TEST_F(FileOpsTest, CreateDirectoryPathReportsAFolderItCouldNotMake) {
  WriteAll(Path("file"), "x");
  struct Case {
    std::string path;
    int errnoValue;
  };
  const Case cases[] = {
      {Path("file"), ENOTDIR},          // a file stands at the name
      {Path("file/below"), ENOTDIR},    // a file stands on the way
      {"", EINVAL},
  };
  for (const Case& c : cases) {
    // Cleared so that a value left by an earlier row cannot pass for this one's.
    errno = 0;
    EXPECT_EQ(-1, CreateDirectoryPath(c.path.c_str())) << c.path;
    EXPECT_EQ(c.errnoValue, errno) << c.path;
  }
  EXPECT_EQ(-1, CreateDirectoryPath(nullptr));
  // A refused mkdir (seen through the seam, so that a test run as root meets it too).
  FileCallsProbe probe;
  // Steps are named relative to this base, which is why the failing one below is written as "mkdir
  // locked/a".
  probe.SetBase(root_.Path());
  // The refusal hits the second of three levels: "locked" is made before it and stays, while
  // "locked/a" and what lies below it are not made.
  probe.failStep = "mkdir locked/a";
  probe.failErrno = EACCES;
  {
    ScopedFileCalls scoped(&probe);
    errno = 0;
    EXPECT_EQ(-1, CreateDirectoryPath(Path("locked/a/b").c_str()));
    EXPECT_EQ(EACCES, errno);
  }
  EXPECT_TRUE(Exists("locked"));
  EXPECT_FALSE(Exists("locked/a"));
  EXPECT_EQ(0, CreateDirectoryPath((Path("x") + "//y/").c_str())) << "doubled and trailing slashes";
  EXPECT_TRUE(Exists("x/y"));
}

TEST_F(FileOpsTest, SmallFileOperations) {
  EXPECT_EQ(0, CreateDirectoryPath(Path("a/b/c").c_str()));
  struct stat st;
  ASSERT_EQ(0, stat(Path("a/b/c").c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // A folder that already exists counts as success, so callers can repeat the call.
  EXPECT_EQ(0, CreateDirectoryPath(Path("a/b/c").c_str()));

  WriteAll(Path("f"), "12345");
  EXPECT_TRUE(FileExists(Path("f").c_str()));
  EXPECT_TRUE(FileExistsBinary(Path("f").c_str()));
  EXPECT_FALSE(FileExists(Path("g").c_str()));
  EXPECT_EQ(5, GetFileSize(Path("f").c_str()));
  // A missing file and an empty one both give 0; FileExists tells them apart.
  EXPECT_EQ(0, GetFileSize(Path("g").c_str()));
  EXPECT_TRUE(RenameFile(Path("f").c_str(), Path("g").c_str()));
  // The first rename took the name away, so there is nothing left to move.
  EXPECT_FALSE(RenameFile(Path("f").c_str(), Path("h").c_str()));
  EXPECT_EQ(0, DeleteFile(Path("g").c_str()));
  EXPECT_EQ(-1, DeleteFile(Path("g").c_str()));
}

// Writes to regular files fail (EFBIG) beyond limit bytes while the object lives.
class FileSizeLimit {
 public:
  // Going over the limit raises SIGXFSZ, which by default ends the process. With the signal
  // ignored, write fails with EFBIG and the code under test can react to it.
  explicit FileSizeLimit(rlim_t limit) {
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    struct rlimit lowered = previous_;
    // The hard limit stays as it was, because an unprivileged process could not raise it again in
    // the destructor.
    lowered.rlim_cur = limit;
    applied_ = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  // The limit is lifted before the handler returns, so no write can meet the lowered limit with
  // the default action in force.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
  }
  // Tests assert this first: without the limit in force the write would succeed and the failure
  // would not be exercised.
  bool Applied() const { return applied_; }

 private:
  struct rlimit previous_;
  void (*previousHandler_)(int);
  bool applied_ = false;
};

TEST_F(FileOpsTest, ReplaceFileContentsWritesEveryByteAndLeavesNoTemporary) {
  ASSERT_EQ(0, mkdir(Path("d").c_str(), 0755));
  std::string binary(70000, '\0');
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 13 + 5);
  // A null suffix lets the function pick a unique temporary name, while a given suffix is added to
  // the file's own name.
  for (const char* suffix : {static_cast<const char*>(nullptr), ".temp"}) {
    // Each content replaces the one before it, so the empty string must shorten a longer file. The
    // three bytes with a zero in the middle show that the length comes from the argument and not
    // from a terminator.
    for (const std::string& data : {std::string("old contents that are longer"), std::string(), binary,
                                    std::string("a\0b", 3)}) {
      ASSERT_TRUE(ReplaceFileContents(Path("d/f").c_str(), data.data(), data.size(), suffix))
          << (suffix ? suffix : "unique") << " " << data.size();
      EXPECT_EQ(data, ReadAll(Path("d/f")));
      EXPECT_EQ(std::set<std::string>{"f"}, Names("d"));
    }
  }
  // Null data is accepted when the size is 0 and empties the file; with size 1 it is refused.
  EXPECT_TRUE(ReplaceFileContents(Path("d/f").c_str(), nullptr, 0, ".tmp"));
  EXPECT_EQ("", ReadAll(Path("d/f")));
  EXPECT_FALSE(ReplaceFileContents(Path("d/f").c_str(), nullptr, 1));
  EXPECT_FALSE(ReplaceFileContents(nullptr, "x", 1));
  EXPECT_FALSE(ReplaceFileContents("", "x", 1));
  EXPECT_FALSE(ReplaceFileContents(Path("missing/f").c_str(), "x", 1, ".temp"));
  // The parent folder must exist beforehand, since replacement does not create it.
  EXPECT_FALSE(Exists("missing"));
}

TEST_F(FileOpsTest, ReplaceFileContentsFailureKeepsTheOldFile) {
  ASSERT_EQ(0, mkdir(Path("d").c_str(), 0755));
  // 65536 bytes against a limit of 4096, so the temporary is opened and partly written before the
  // failure.
  const std::string big(64 * 1024, 'n');
  for (const char* suffix : {static_cast<const char*>(nullptr), ".temp"}) {
    WriteAll(Path("d/f"), "old");
    {
      // The inner block ends the limit before the checks run, so that it affects no other writes
      // of the test process.
      FileSizeLimit limit(4096);
      ASSERT_TRUE(limit.Applied());
      EXPECT_FALSE(ReplaceFileContents(Path("d/f").c_str(), big.data(), big.size(), suffix));
    }
    EXPECT_EQ("old", ReadAll(Path("d/f")));
    EXPECT_EQ(std::set<std::string>{"f"}, Names("d")) << "the cut temporary is removed";
  }
  // The rename fails: a folder stands at the name.
  ASSERT_EQ(0, mkdir(Path("d/folder").c_str(), 0755));
  WriteAll(Path("d/folder/inside"), "kept");
  // A file cannot be renamed over a folder, so this failure comes after the temporary was
  // completely written.
  EXPECT_FALSE(ReplaceFileContents(Path("d/folder").c_str(), "new", 3, ".tmp"));
  EXPECT_EQ("kept", ReadAll(Path("d/folder/inside")));
  EXPECT_EQ((std::set<std::string>{"f", "folder"}), Names("d"));
}

TEST_F(FileOpsTest, ReplacementStepsRunInTheOrderThatSurvivesAPowerCut) {
  // The data must be on storage before the rename makes it the file, and the folder entry after it.
  ASSERT_EQ(0, mkdir(Path("d").c_str(), 0755));
  WriteAll(Path("d/f"), "old");
  // The commit case starts from a temporary that is already written, so its steps have no write
  // but still open the file to sync it.
  WriteAll(Path("d/g.part"), "new");
  FileCallsProbe probe;
  // With the folder itself as base, the steps on the folder appear with the name ".".
  probe.SetBase(Path("d"));
  {
    ScopedFileCalls scoped(&probe);
    ASSERT_TRUE(ReplaceFileContents(Path("d/f").c_str(), "new", 3, ".tmp"));
    ASSERT_TRUE(CommitTemporaryFile(Path("d/g.part").c_str(), Path("d/g").c_str()));
  }
  const std::vector<std::string> expected = {
      "open f.tmp", "write f.tmp", "fsync f.tmp", "close f.tmp", "rename f.tmp f", "open .", "fsync .", "close .",
      "open g.part", "fsync g.part", "close g.part", "rename g.part g", "open .", "fsync .", "close ."};
  // Eight steps for the replacement and seven for the commit. Comparing the whole list also
  // catches an extra call or a missing one. Renaming before the file's fsync could leave the new
  // name with incomplete data after a power cut, and without the folder's fsync the rename itself
  // could be lost.
  EXPECT_EQ(expected, probe.Steps());
  EXPECT_EQ("new", ReadAll(Path("d/f")));
  EXPECT_EQ("new", ReadAll(Path("d/g")));
}

TEST_F(FileOpsTest, AFailureAtAnyStepIsReportedAndLeavesTheOldFileOrTheNewOneWithoutTemporary) {
  ASSERT_EQ(0, mkdir(Path("d").c_str(), 0755));
  // Steps: open, write, fsync, close, rename, then open, fsync and close of the folder.
  for (int step = 1; step <= 8; ++step) {
    WriteAll(Path("d/f"), "old");
    // A new probe for each round starts the step count again, so failAt counts from the open of
    // the temporary.
    FileCallsProbe probe;
    probe.failAt = step;
    {
      ScopedFileCalls scoped(&probe);
      EXPECT_FALSE(ReplaceFileContents(Path("d/f").c_str(), "new", 3, ".tmp")) << "step " << step;
    }
    // The rename is step 5. If it or an earlier step fails, the old file is still in place; from
    // step 6 on the new contents already stand there. A false result therefore does not tell the
    // caller which of the two the file holds, only that the replacement was not fully confirmed.
    EXPECT_EQ(step <= 5 ? "old" : "new", ReadAll(Path("d/f"))) << "step " << step;
    EXPECT_EQ(std::set<std::string>{"f"}, Names("d")) << "step " << step;
  }
}

TEST_F(FileOpsTest, ReplaceFileContentsKeepsModesAndNeverWritesThroughLinks) {
  WriteAll(Path("private"), "old");
  ASSERT_EQ(0, chmod(Path("private").c_str(), 0600));
  ASSERT_TRUE(ReplaceFileContents(Path("private").c_str(), "new", 3, ".temp"));
  // The rename brings in a new file, so the old one's mode has to be carried over or a private
  // file would become readable by others.
  EXPECT_EQ(0600u, Mode("private") & 07777);
  ASSERT_TRUE(ReplaceFileContents(Path("fresh").c_str(), "new", 3));
  EXPECT_EQ(0644u, Mode("fresh") & 07777);

  // A link planted at the temporary name is dropped; the file it points at is left alone.
  WriteAll(Path("precious"), "precious");
  ASSERT_EQ(0, symlink(Path("precious").c_str(), Path("f.temp").c_str()));
  // Opening the temporary through the link would overwrite the file it points at, so the link must
  // be gone before the new file is created under that name.
  ASSERT_TRUE(ReplaceFileContents(Path("f").c_str(), "new", 3, ".temp"));
  EXPECT_EQ("new", ReadAll(Path("f")));
  EXPECT_EQ("precious", ReadAll(Path("precious")));
  EXPECT_FALSE(Exists("f.temp"));

  // A link at the name itself becomes a file.
  ASSERT_EQ(0, symlink(Path("precious").c_str(), Path("link").c_str()));
  ASSERT_TRUE(ReplaceFileContents(Path("link").c_str(), "new", 3, ".tmp"));
  // Mode does not follow links, so a regular file here proves that the link itself was replaced.
  EXPECT_TRUE(S_ISREG(Mode("link")));
  EXPECT_EQ("precious", ReadAll(Path("precious")));
}

TEST_F(FileOpsTest, CommitTemporaryFile) {
  WriteAll(Path("f"), "old");
  WriteAll(Path("f.tmp"), "new");
  ASSERT_TRUE(CommitTemporaryFile(Path("f.tmp").c_str(), Path("f").c_str()));
  EXPECT_EQ("new", ReadAll(Path("f")));
  EXPECT_FALSE(Exists("f.tmp"));

  // The first commit moved the temporary away, so this one has no source and must leave the target
  // as it is.
  EXPECT_FALSE(CommitTemporaryFile(Path("f.tmp").c_str(), Path("f").c_str())) << "nothing to commit";
  EXPECT_EQ("new", ReadAll(Path("f")));

  ASSERT_EQ(0, mkdir(Path("folder").c_str(), 0755));
  WriteAll(Path("folder/inside"), "kept");
  WriteAll(Path("folder.tmp"), "new");
  EXPECT_FALSE(CommitTemporaryFile(Path("folder.tmp").c_str(), Path("folder").c_str()));
  // A commit that fails also removes its temporary, so the caller cannot try again with the same
  // one.
  EXPECT_FALSE(Exists("folder.tmp"));
  EXPECT_EQ("kept", ReadAll(Path("folder/inside")));

  // A link as the temporary is removed, not moved into place.
  WriteAll(Path("precious"), "precious");
  ASSERT_EQ(0, symlink(Path("precious").c_str(), Path("f.tmp").c_str()));
  EXPECT_FALSE(CommitTemporaryFile(Path("f.tmp").c_str(), Path("f").c_str()));
  EXPECT_EQ("new", ReadAll(Path("f")));
  // The link is removed and the target of the commit keeps its contents. Renaming it into place
  // would have turned "f" into a link to another file.
  EXPECT_FALSE(Exists("f.tmp"));
  EXPECT_EQ("precious", ReadAll(Path("precious")));
  EXPECT_FALSE(CommitTemporaryFile(nullptr, Path("f").c_str()));
}

TEST_F(FileOpsTest, RemoveDirectoryTreeRemovesLinksAsNames) {
  ASSERT_EQ(0, CreateDirectoryPath(Path("tree/a/b/c").c_str()));
  ASSERT_EQ(0, mkdir(Path("outside").c_str(), 0755));
  WriteAll(Path("outside/keep"), "keep");
  WriteAll(Path("tree/top"), "x");
  WriteAll(Path("tree/a/b/c/deep"), "x");
  // The links lead to a folder, to a file and to nothing. Descending into the first would delete
  // "outside/keep", and the last has to go although a stat through it fails.
  ASSERT_EQ(0, symlink(Path("outside").c_str(), Path("tree/a/folderlink").c_str()));
  ASSERT_EQ(0, symlink(Path("outside/keep").c_str(), Path("tree/a/b/filelink").c_str()));
  ASSERT_EQ(0, symlink(Path("nowhere").c_str(), Path("tree/dangling").c_str()));
  // A file name with shell syntax must be treated as plain text; passed through a shell, it would
  // run as commands.
  WriteAll(Path("tree/$(touch pwned); rm -rf .."), "x");

  EXPECT_TRUE(RemoveDirectoryTree(Path("tree").c_str()));
  EXPECT_FALSE(Exists("tree"));
  // An empty name lists the root itself, so this shows that the tree is gone and that its
  // neighbour is still there.
  EXPECT_EQ((std::set<std::string>{"outside"}), Names(""));
  EXPECT_EQ(std::set<std::string>{"keep"}, Names("outside"));
  EXPECT_EQ("keep", ReadAll(Path("outside/keep")));

  // The path itself a link, a file, or nothing.
  ASSERT_EQ(0, symlink(Path("outside").c_str(), Path("link").c_str()));
  EXPECT_TRUE(RemoveDirectoryTree(Path("link").c_str()));
  EXPECT_FALSE(Exists("link"));
  EXPECT_EQ(std::set<std::string>{"keep"}, Names("outside"));
  EXPECT_TRUE(RemoveDirectoryTree(Path("outside/keep").c_str()));
  EXPECT_FALSE(Exists("outside/keep"));
  // A path with nothing at it counts as removed, unlike an empty or null path, which is an error.
  EXPECT_TRUE(RemoveDirectoryTree(Path("missing").c_str()));
  EXPECT_FALSE(RemoveDirectoryTree(""));
  EXPECT_FALSE(RemoveDirectoryTree(nullptr));
}

TEST_F(FileOpsTest, RemoveDirectoryTreeStopsAtTheDepthLimit) {
  std::string deep = "deep";
  // Gives 71 nested folders. Each holds just the next one, so none can be removed until the one
  // inside it has gone.
  for (int i = 0; i < 70; ++i) deep += "/d";
  ASSERT_EQ(0, CreateDirectoryPath(Path(deep).c_str()));
  EXPECT_FALSE(RemoveDirectoryTree(Path("deep").c_str()));
  EXPECT_TRUE(Exists("deep"));
  // The deepest folder is still there as well, so stopping at the limit left this chain whole.
  EXPECT_TRUE(Exists(deep));
}

// Files dated at local noon of a day some days before the fixed "now".
class PurgeTest : public FileOpsTest {
 protected:
  // Noon keeps a file dated whole days earlier well away from midnight, where a small shift would
  // change its day.
  static constexpr time_t kNow = 1767225600 + 12 * 3600;  // 2026-01-01 12:00 UTC

  void MakeFile(const std::string& name, int daysOld) {
    WriteAll(Path(name), "x");
    // Steps back in whole days of 86400 seconds: an age of 3 gives noon three days earlier.
    const time_t when = kNow - static_cast<time_t>(daysOld) * 86400;
    struct timeval times[2] = {{when, 0}, {when, 0}};
    // Set after the write, because writing gives the file the real current time.
    ASSERT_EQ(0, utimes(Path(name).c_str(), times));
  }

  // The clock counts in nanoseconds, hence the factor on the seconds.
  ManualTimeSource clock_{static_cast<int64_t>(kNow) * 1000000000LL};
  // Declared after the clock, so it is built from a live object and destroyed before the clock it
  // points to.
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
  // With 5 days kept, the files aged 10, 20 and 30 go and those aged 3 and 1 stay. "mixed"
  // survives because it still holds a file, and the folder passed in is kept.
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
  // Taken literally, a limit of 1000 days would have kept this file; cut to 365 it is too old,
  // while the one aged 364 is just inside.
  EXPECT_FALSE(Exists("d/a400"));
  MakeFile("d/today", 0);
  // With 0 days even a file of the same day goes, so this empties the folder of files.
  PurgeOldFiles(Path("d").c_str(), 0);
  EXPECT_FALSE(Exists("d/today")) << "the start of today lies before now";
  EXPECT_FALSE(Exists("d/a364"));
}

// A file's day is its day in the device's zone, whatever zone the process runs in: with one day kept, a file of
// yesterday goes and one of today stays.
TEST_F(PurgeTest, AFilesDayIsItsDayInTheDevicesZone) {
  struct Case {
    const char* zone;
    time_t modified;  // UTC
    bool kept;
  };
  const time_t newYearUtc = 1767225600;  // 2026-01-01 00:00 UTC
  // The fixed now is noon UTC, which is 17:30 at 5:30 east and 02:00 at 10 hours west, the same
  // calendar day in all three zones. Midnight at 5:30 east comes 19800 seconds before midnight
  // UTC, so the third row lies exactly on the edge and the fourth one second before it.
  const Case cases[] = {
      {"UTC-00:00", newYearUtc - 3600, false},                      // 2025-12-31 23:00
      {"IndiaStandardTime-5:30", newYearUtc - 3600, true},          // 2026-01-01 04:30
      {"IndiaStandardTime-5:30", newYearUtc - 5 * 3600 - 1800, true},   // 2026-01-01 00:00
      {"IndiaStandardTime-5:30", newYearUtc - 5 * 3600 - 1801, false},  // 2025-12-31 23:59:59
      {"UTC-00:00", newYearUtc + 6 * 3600, true},                   // 2026-01-01 06:00
      {"HawaiianStandardTime10", newYearUtc + 6 * 3600, false},     // 2025-12-31 20:00
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " at " + std::to_string(c.modified));
    ScopedLocalZone zone(c.zone);
    // Later rounds find the folder already there, which mkdir would report as an error.
    ASSERT_EQ(0, CreateDirectoryPath(Path("d").c_str()));
    // Written anew in each round, since the round before may have purged it.
    WriteAll(Path("d/f"), "x");
    struct timeval times[2] = {{c.modified, 0}, {c.modified, 0}};
    ASSERT_EQ(0, utimes(Path("d/f").c_str(), times));
    PurgeOldFiles(Path("d").c_str(), 1);
    EXPECT_EQ(Exists("d/f"), c.kept);
  }
}

TEST_F(PurgeTest, NeverFollowsALinkOutOfTheFolder) {
  ASSERT_EQ(0, mkdir(Path("d").c_str(), 0755));
  ASSERT_EQ(0, mkdir(Path("outside").c_str(), 0755));
  MakeFile("outside/precious", 100);
  ASSERT_EQ(0, symlink(Path("outside").c_str(), Path("d/link").c_str()));
  ASSERT_EQ(0, symlink(Path("outside/precious").c_str(), Path("d/filelink").c_str()));
  // With 0 days kept, a purge that followed either link would delete the file outside, which is
  // 100 days old.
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
  // The folder is now empty, which is when PurgeOldFiles would have removed it.
  EXPECT_TRUE(Exists("d/sub"));
}

}  // namespace
