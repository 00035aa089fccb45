// The in-process archive reader against crafted archives: every size, length and offset a header gives is checked
// before it is used, so each crafted archive is refused promptly with its reason, whichever way it is read; and
// what an extraction writes is counted as the file system spends it.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TarBuilder.h"
#include "TempRoot.h"
#include "core/GzipReader.h"
#include "core/TarArchive.h"
#include "foundation/FileOps.h"

namespace {

using namespace tar_build;

// Ends the test run when a read does not come back within the bound: a reader that loops must fail, not hang.
class Watchdog {
 public:
  explicit Watchdog(int seconds)
      : thread_([this, seconds] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!done_.wait_for(lock, std::chrono::seconds(seconds), [this] { return released_; })) {
            std::fprintf(stderr, "an archive read did not end within %d s\n", seconds);
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
    }
    done_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool released_ = false;
  std::thread thread_;
};

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The bytes the files and folders below path take on its file system.
uint64_t SpaceTaken(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return 0;
  uint64_t taken = static_cast<uint64_t>(info.st_blocks) * 512;
  if (!S_ISDIR(info.st_mode)) return taken;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") taken += SpaceTaken(path + "/" + name);
    }
    closedir(dir);
  }
  return taken;
}

const std::string kOk = Folder("B/") + Member("B/backup.xml", '0', "<Backup />");

struct Crafted {
  const char* what;
  std::string file;     // the archive file as it is
  const char* refusal;  // how the reason begins
};

std::vector<Crafted> CraftedArchives() {
  const std::string wrapping = PaxRecord("a", "bcdef") + "18446744073709551605 k=v\n";
  Header base256;
  base256.name = "B/big";
  base256.sizeField = std::string("\x80\0\0\0\0\0\0\x10\0\0\0\0", 12);
  Header hugeOctal;
  hugeOctal.name = "B/huge";
  hugeOctal.sizeField = "77777777777";
  Header notOctal;
  notOctal.name = "B/x";
  notOctal.sizeField = "zz";
  Header damaged;
  damaged.name = "B/x";
  damaged.badChecksum = true;
  Header longer;
  longer.name = "B/cut";
  longer.size = 100000;
  GzipOptions longExtra;
  longExtra.extra = true;
  longExtra.extraBytes = "ab";
  longExtra.extraLengthDelta = 60000;
  GzipOptions endlessName;
  endlessName.name = true;
  endlessName.nameText = std::string(3000, 'n');
  endlessName.nameEnds = false;
  GzipOptions wrongHeaderCheck;
  wrongHeaderCheck.name = true;
  wrongHeaderCheck.nameText = "B.tar";
  wrongHeaderCheck.headerCrc = true;
  wrongHeaderCheck.headerCrcDelta = 1;
  GzipOptions wrongCrc;
  wrongCrc.crcDelta = 1;
  GzipOptions wrongLength;
  wrongLength.sizeDelta = 512;
  GzipOptions cutTrailer;
  cutTrailer.cutTail = 3;
  const std::string tar = kOk + End();
  return {
      {"pax record length wrapping the offset", Gzip(Pax(wrapping) + kOk + End()), "Unreadable archive"},
      {"pax record length zero", Gzip(Pax("0 a=b\n") + kOk + End()), "Unreadable archive"},
      {"pax record length past the header", Gzip(Pax("99 path=x\n") + kOk + End()), "Unreadable archive"},
      {"pax record length shorter than its digits", Gzip(Pax("3 path=B/x\n") + kOk + End()), "Unreadable archive"},
      {"pax record length negative", Gzip(Pax("-5 path=x\n") + kOk + End()), "Unreadable archive"},
      {"pax record without its newline", Gzip(Pax("10 path=xy") + kOk + End()), "Unreadable archive"},
      {"pax size not a number", Gzip(Pax(PaxRecord("size", "99999999999999999999999")) + kOk + End()),
       "Unreadable archive"},
      {"pax size past the cap", Gzip(Pax(PaxRecord("size", "4294967296")) + Member("B/f", '0', "x") + End()),
       "Archive expands beyond"},
      {"base-256 size", Gzip(HeaderBlock(base256) + End()), "Unreadable archive"},
      {"octal size past the cap", Gzip(HeaderBlock(hugeOctal) + End()), "Archive expands beyond"},
      {"size that is not octal", Gzip(HeaderBlock(notOctal) + End()), "Unreadable archive"},
      {"damaged header check sum", Gzip(HeaderBlock(damaged) + End()), "Unreadable archive"},
      {"member longer than the stream", Gzip(HeaderBlock(longer) + std::string(512, 'x')), "Unreadable archive"},
      {"long name of 5000 bytes", Gzip(Member("././@LongLink", 'L', std::string(5000, 'n')) + kOk + End()),
       "Unreadable archive"},
      {"no end blocks", Gzip(kOk), "Unreadable archive"},
      {"gzip extra field past the end", Gzip(tar, longExtra), "Unreadable archive"},
      {"gzip name without its end", Gzip(tar, endlessName), "Unreadable archive"},
      {"gzip header check wrong", Gzip(tar, wrongHeaderCheck), "Unreadable archive"},
      {"gzip trailer check sum wrong", Gzip(tar, wrongCrc), "Unreadable archive"},
      {"gzip trailer length wrong", Gzip(tar, wrongLength), "Unreadable archive"},
      {"gzip trailer cut", Gzip(tar, cutTrailer), "Unreadable archive"},
      {"gzip stream followed by garbage", Gzip(tar) + "garbage!", "Unreadable archive"},
      {"empty file", "", "Unreadable archive"},
  };
}

class TarArchiveTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return root_.Path() + "/" + name; }
  TempRoot root_;
};

}  // namespace

// Each crafted archive is refused with its reason by every way of reading it, and within seconds.
TEST_F(TarArchiveTest, CraftedHeadersAreRefusedWithTheirReason) {
  const std::string archive = Path("crafted.tar.gz");
  for (const Crafted& c : CraftedArchives()) {
    SCOPED_TRACE(c.what);
    WriteFile(archive, c.file);
    Watchdog watchdog(20);
    std::vector<TarMember> members;
    std::string error;
    EXPECT_FALSE(TarList(archive, &members, TarLimits(), &error));
    EXPECT_EQ(error.find(c.refusal), 0u) << error;
    std::string content;
    EXPECT_FALSE(TarReadMember(archive, "B/backup.xml", &content, 1 << 20, TarLimits(), &error));
    EXPECT_EQ(error.find(c.refusal), 0u) << error;
    const std::string into = Path("into");
    RemoveDirectoryTree(into.c_str());
    EXPECT_FALSE(TarExtract(archive, into, TarLimits(), nullptr, &error));
    EXPECT_EQ(error.find(c.refusal), 0u) << error;
  }
}

// What tar writes and what a hand-made gzip with every optional header field holds both read whole; a pax size and
// path describe the member that follows.
TEST_F(TarArchiveTest, WellFormedArchivesStillRead) {
  GzipOptions fields;
  fields.extra = true;
  fields.extraBytes = "AB\x02\x00xy";
  fields.name = true;
  fields.nameText = "B.tar";
  fields.comment = true;
  fields.commentText = "made by hand";
  fields.headerCrc = true;
  Header sized;
  sized.name = "B/ignored";
  sized.size = 0;
  const std::string pax = Pax(PaxRecord("path", "B/long-" + std::string(200, 'p')) + PaxRecord("size", "5"));
  const std::string archive = Path("ok.tar.gz");
  WriteFile(archive, Gzip(kOk + pax + HeaderBlock(sized) + Padded("12345") + End(), fields));
  std::vector<TarMember> members;
  std::string error;
  ASSERT_TRUE(TarList(archive, &members, TarLimits(), &error)) << error;
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[2].name, "B/long-" + std::string(200, 'p'));
  std::string content;
  ASSERT_TRUE(TarReadMember(archive, members[2].name, &content, 16, TarLimits(), &error)) << error;
  EXPECT_EQ(content, "12345");

  CreateDirectoryPath(Path("tree/B/Config").c_str());
  WriteFile(Path("tree/B/backup.xml"), "<Backup />");
  WriteFile(Path("tree/B/Config/log.xml"), "<Pars />");
  ASSERT_TRUE(TarCreate(Path("made.tar.gz"), Path("tree"), "B"));
  EXPECT_FALSE(FileExists(Path(std::string("made.tar.gz") + kTarTemporarySuffix).c_str()));
  ASSERT_TRUE(TarExtract(Path("made.tar.gz"), Path("out"), TarLimits(), nullptr, &error)) << error;
  std::ifstream in(Path("out/B/Config/log.xml"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "<Pars />");
}

// Folders and one-byte files take a block each on the flash however few bytes they hold: an archive of many is
// refused before what it wrote passes the allowance, though its stream is well within it.
TEST_F(TarArchiveTest, ExtractionCountsWhatTheFileSystemSpends) {
  std::string tar = Folder("B/");
  for (int k = 0; k < 600; ++k) {
    const std::string folder = "B/d" + std::to_string(k) + "/";
    tar += Folder(folder) + Member(folder + "f", '0', "x");
  }
  tar += End();
  ASSERT_LT(tar.size(), 1u << 20);
  const std::string archive = Path("many.tar.gz");
  WriteFile(archive, Gzip(tar));
  TarLimits limits;
  limits.maxFlashBytes = 1u << 20;
  limits.blockSize = FileSystemBlockSize(root_.Path());
  std::string error;
  const std::string into = Path("many");
  EXPECT_FALSE(TarExtract(archive, into, limits, nullptr, &error));
  EXPECT_EQ(error, "Archive expands beyond 1048576 bytes");
  EXPECT_LE(SpaceTaken(into + "/B"), limits.maxFlashBytes);
  EXPECT_GT(SpaceTaken(into + "/B"), 0u);

  // With room for all of it (600 folders, 600 files, "B" and the blocks its 600 names take), it all comes, and
  // takes no more than was counted.
  RemoveDirectoryTree(into.c_str());
  limits.maxFlashBytes = 1208 * limits.blockSize;
  ASSERT_TRUE(TarExtract(archive, into, limits, nullptr, &error)) << error;
  EXPECT_TRUE(FileExists((into + "/B/d599/f").c_str()));
  EXPECT_LE(SpaceTaken(into + "/B"), limits.maxFlashBytes);

  // A name nested deeper than the tree removal reaches is refused before anything of it is made.
  std::string deep = "B";
  for (int k = 0; k < 40; ++k) deep += "/d";
  WriteFile(archive, Gzip(Member(deep + "/f", '0', "x") + End()));
  RemoveDirectoryTree(into.c_str());
  EXPECT_FALSE(TarExtract(archive, into, TarLimits(), nullptr, &error));
  EXPECT_EQ(error, "Refused archive member " + deep + "/f");
  EXPECT_FALSE(FileExists((into + "/B").c_str()));
}

// A folder of many names grows by whole blocks, and by more than its names' bytes once it is indexed by name
// hashes (a split leaf block may stay half full): what extracting them takes is counted in those blocks, so an
// allowance one byte short of what the file system spent refuses the archive, and one with room for it and its
// names' bytes three times over takes it.
TEST_F(TarArchiveTest, ManyNamesInAFolderAreCountedInTheBlocksItGrowsBy) {
  constexpr int kNames = 2000;
  std::string tar = Folder("B/");
  // Names of 94 bytes: the most a plain header holds with the folder's.
  for (int k = 0; k < kNames; ++k) tar += Member("B/" + std::string(90, 'n') + std::to_string(1000 + k), '0', "x");
  tar += End();
  const std::string archive = Path("names.tar.gz");
  WriteFile(archive, Gzip(tar));
  TarLimits limits;
  limits.blockSize = FileSystemBlockSize(root_.Path());
  std::string error;
  const std::string into = Path("names");
  ASSERT_TRUE(TarExtract(archive, into, limits, nullptr, &error)) << error;
  const uint64_t spent = SpaceTaken(into + "/B");
  ASSERT_GE(spent, kNames * limits.blockSize);

  RemoveDirectoryTree(into.c_str());
  limits.maxFlashBytes = spent - 1;
  EXPECT_FALSE(TarExtract(archive, into, limits, nullptr, &error));
  EXPECT_EQ(error, "Archive expands beyond " + std::to_string(spent - 1) + " bytes");
  EXPECT_LE(SpaceTaken(into + "/B"), limits.maxFlashBytes);

  RemoveDirectoryTree(into.c_str());
  const uint64_t namesBytes = kNames * (8 + 96);
  limits.maxFlashBytes = spent + 3 * namesBytes;
  EXPECT_TRUE(TarExtract(archive, into, limits, nullptr, &error)) << error;
}
