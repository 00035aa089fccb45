#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "TempRoot.h"
#include "foundation/CheckedPath.h"

namespace {

using CheckedPath::Form;

int OpenDescriptors() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}

bool Write(const std::string& path, const std::string& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

// A folder of the program's with what a hostile text may point at: a pipe, a device, links out of the folder, a
// file past the bound, a folder; and what it may rightly name: a file, a link to it beside it, a nested file.
class CheckedPathTest : public ::testing::Test {
 protected:
  static constexpr int64_t kBound = 64;

  void SetUp() override {
    folder_ = root_.Path() + "/data";
    ASSERT_EQ(mkdir(folder_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((folder_ + "/sub").c_str(), 0755), 0);
    ASSERT_TRUE(Write(folder_ + "/plain.txt", "plain"));
    ASSERT_TRUE(Write(folder_ + "/sub/deep.txt", "deep"));
    ASSERT_TRUE(Write(folder_ + "/big", std::string(kBound + 1, 'x')));
    ASSERT_TRUE(Write(root_.Path() + "/secret", "secret"));
    ASSERT_EQ(mkfifo((folder_ + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("plain.txt", (folder_ + "/inner").c_str()), 0);
    ASSERT_EQ(symlink("/dev/zero", (folder_ + "/zero").c_str()), 0);
    ASSERT_EQ(symlink("/etc/passwd", (folder_ + "/passwd").c_str()), 0);
    ASSERT_EQ(symlink("../secret", (folder_ + "/up").c_str()), 0);
    ASSERT_EQ(pipe(pipe_), 0);
  }
  void TearDown() override {
    close(pipe_[0]);
    close(pipe_[1]);
  }

  TempRoot root_;
  std::string folder_;
  int pipe_[2] = {-1, -1};
};

// Every way a text may name what it must not, through the routine every outside name goes through: refused at
// once with its reason, no descriptor left, nothing waited for; and what it may name is read whole.
TEST_F(CheckedPathTest, OpensOnlyARegularFileOfItsFolderWithinTheBound) {
  struct Case {
    std::string name;
    Form form;
    int error;  // 0: read, with the text
    std::string text;
  };
  const std::string ownPipe = "/proc/self/fd/" + std::to_string(pipe_[0]);
  const std::vector<Case> cases = {
      {"plain.txt", Form::kPlain, 0, "plain"},
      {"inner", Form::kPlain, 0, "plain"},  // a link to a file beside it
      {"sub/deep.txt", Form::kNested, 0, "deep"},
      {"sub/deep.txt", Form::kPlain, EINVAL, ""},
      {"fifo", Form::kPlain, ENODEV, ""},
      {"sub", Form::kPlain, ENODEV, ""},
      {"big", Form::kPlain, EFBIG, ""},
      {"zero", Form::kPlain, EXDEV, ""},
      {"passwd", Form::kPlain, EXDEV, ""},
      {"up", Form::kPlain, EXDEV, ""},
      {"missing", Form::kPlain, ENOENT, ""},
      {"a b", Form::kPrintable, ENOENT, ""},
      {ownPipe, Form::kNested, EINVAL, ""},
      {ownPipe, Form::kPrintable, EINVAL, ""},
      {"/dev/zero", Form::kNested, EINVAL, ""},
      {"/etc/passwd", Form::kNested, EINVAL, ""},
      {folder_ + "/plain.txt", Form::kNested, EINVAL, ""},
      {"../secret", Form::kNested, EINVAL, ""},
      {"../../etc/passwd", Form::kNested, EINVAL, ""},
      {"sub/../../secret", Form::kNested, EINVAL, ""},
      {"./plain.txt", Form::kNested, EINVAL, ""},
      {"sub//deep.txt", Form::kNested, EINVAL, ""},
      {"sub/deep.txt/", Form::kNested, EINVAL, ""},
      {"..", Form::kPrintable, EINVAL, ""},
      {"a\\b", Form::kPrintable, EINVAL, ""},
      {"a\nb", Form::kPrintable, EINVAL, ""},
      {"", Form::kPlain, EINVAL, ""},
      {"a+b", Form::kPlain, EINVAL, ""},
      {std::string(CheckedPath::kMaxNameLength, 'x'), Form::kPlain, ENOENT, ""},
      {std::string(CheckedPath::kMaxNameLength + 1, 'x'), Form::kPlain, EINVAL, ""},
  };
  const int descriptors = OpenDescriptors();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " form " + std::to_string(static_cast<int>(c.form)));
    std::string text = "kept";
    errno = 0;
    const bool read = CheckedPath::ReadRegular(folder_, c.name, c.form, CheckedPath::kMaxNameLength, kBound, &text);
    EXPECT_EQ(read, c.error == 0);
    EXPECT_EQ(c.error == 0 ? 0 : errno, c.error) << std::strerror(errno);
    EXPECT_EQ(text, c.error == 0 ? c.text : "kept");  // a refusal leaves what the caller held
    EXPECT_EQ(OpenDescriptors(), descriptors);
  }
}

// The program's own paths (a file of its folders, or its link to a file of another) keep the same rule.
TEST_F(CheckedPathTest, ProgramPathsAndLinksBetweenFoldersKeepTheRule) {
  struct Case {
    std::string path;
    std::vector<std::string> folders;  // empty: the path's own folder
    int error;
  };
  const std::string ownPipe = "/proc/self/fd/" + std::to_string(pipe_[0]);
  const std::vector<Case> cases = {
      {folder_ + "/plain.txt", {}, 0},
      {folder_ + "/fifo", {}, ENODEV},
      {folder_ + "/zero", {}, EXDEV},
      {folder_ + "/up", {}, EXDEV},
      {folder_ + "/up", {folder_, root_.Path()}, 0},  // a link to a file of another allowed folder
      {folder_ + "/zero", {folder_, "/dev"}, ENODEV},
      {folder_ + "/big", {}, EFBIG},
      {"/dev/zero", {}, ENODEV},
      {ownPipe, {}, ENOENT},
      {ownPipe, {"/proc"}, ENOENT},
      {"plain.txt", {}, EINVAL},
  };
  const int descriptors = OpenDescriptors();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    int64_t size = -1;
    errno = 0;
    const int fd = c.folders.empty() ? CheckedPath::OpenRegularPath(c.path, kBound, &size)
                                     : CheckedPath::OpenRegularInside(c.path, c.folders, kBound, &size);
    EXPECT_EQ(fd >= 0, c.error == 0);
    if (fd >= 0) {
      EXPECT_GT(size, 0);
      close(fd);
    } else {
      EXPECT_EQ(errno, c.error) << std::strerror(errno);
    }
    EXPECT_EQ(OpenDescriptors(), descriptors);
  }
}

// Names judged without a file: the forms the commands use, at the edges of their length.
TEST(CheckedPathNames, FormsAndLengths) {
  struct Case {
    std::string name;
    Form form;
    size_t max;
    bool accepted;
  };
  const Case cases[] = {
      {"Europe/Paris", Form::kNested, 64, true},
      {"Etc/GMT+5", Form::kNested, 64, true},
      {"America/Argentina/Buenos_Aires", Form::kNested, 64, true},
      {"Europe/Paris", Form::kPlain, 64, false},
      {"/Europe/Paris", Form::kNested, 64, false},
      {std::string(64, 'a'), Form::kNested, 64, true},
      {std::string(65, 'a'), Form::kNested, 64, false},
      {"log 1.csv", Form::kPrintable, 255, true},
      {"...", Form::kPrintable, 255, true},
      {"a/b", Form::kPrintable, 255, false},
      {"BACKUP1.tar.gz", Form::kPlain, 240, true},
      {"BACKUP 1.tar.gz", Form::kPlain, 240, false},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckedPath::IsName(c.name, c.form, c.max), c.accepted) << c.name;
}

}  // namespace
