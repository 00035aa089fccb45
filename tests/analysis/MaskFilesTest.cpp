#include "analysis/host/MaskFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "HostTestSupport.h"
#include "TempRoot.h"

namespace {

using Choice = MaskFiles::Choice;

TEST(MaskFilesTest, DecisionFollowsValidationState) {
  const std::string a = "<Mask a/>";
  const std::string b = "<Mask b/>";
  struct Case {
    const char* what;
    const std::string* active;
    const std::string* validated;
    bool pending;
    Choice choice;
    bool rejected;
  } cases[] = {
      {"validated", &a, &a, false, Choice::kActive, false},
      {"pending, differs", &b, &a, true, Choice::kActive, false},
      {"pending, no copy", &b, nullptr, true, Choice::kActive, false},
      // A mask that never ran 10 s gives way to the last validated one, the default only without it.
      {"never validated", &b, &a, false, Choice::kValidated, true},
      {"no copy, not pending", &b, nullptr, false, Choice::kDefault, true},
      {"copy only", nullptr, &a, false, Choice::kValidated, true},
      {"copy only, pending", nullptr, &a, true, Choice::kValidated, false},
      {"no files", nullptr, nullptr, false, Choice::kDefault, true},
      {"no files, pending", nullptr, nullptr, true, Choice::kDefault, false},
  };
  for (const Case& c : cases) {
    MaskFiles::Decision d = MaskFiles::Decide(c.active, c.validated, c.pending);
    EXPECT_EQ(c.choice, d.choice) << c.what;
    EXPECT_EQ(c.rejected, d.rejected) << c.what;
  }
}

TEST(MaskFilesTest, OnlyMaskBaseNamesAreAccepted) {
  struct Case {
    const char* name;
    bool accepted;
  } cases[] = {
      {"masque.xml", true},         {"masque3.xml", true},         {"masque012.xml", true},
      {"../masque.xml", false},     {"masque3.xml/../../x", false}, {"/etc/passwd", false},
      {"masque3.ok.xml", false},    {"masque3.xml.tmp", false},    {"Masque3.xml", false},
      {"masque-1.xml", false},      {"masqueA.xml", false},        {"", false},
      {"masque3.xml\n", false},     {"masque", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.accepted, MaskFiles::IsMaskFileName(c.name)) << c.name;
  EXPECT_FALSE(MaskFiles::IsMaskFileName(nullptr));
}

TEST(MaskFilesTest, ValidatedTwinKeepsTheNameBeforeTheFirstDot) {
  EXPECT_EQ("/d/masque3.ok.xml", MaskFiles::ValidatedTwinPath("/d", "masque3.xml"));
  EXPECT_EQ("/d/masque.ok.xml", MaskFiles::ValidatedTwinPath("/d", "masque.xml"));
  EXPECT_EQ("", MaskFiles::ValidatedTwinPath("/d", ".xml"));
}

TEST(MaskFilesTest, ReplacingWriteLeavesOnlyTheNewText) {
  TempRoot root;
  const std::string path = root.Path() + "/masque.xml";
  const std::string old = "old text that is longer than the new one";
  WriteFileText(path, old);
  // A reader of the old file keeps it whole: the new text goes to another file that is renamed over it.
  std::ifstream reader(path, std::ios::binary);
  ASSERT_TRUE(MaskFiles::WriteTextReplacing(path, "new"));
  EXPECT_EQ(old, std::string(std::istreambuf_iterator<char>(reader), std::istreambuf_iterator<char>()));
  EXPECT_EQ("new", FileText(path));
  EXPECT_FALSE(FileExists(path + ".part"));
  std::string read;
  ASSERT_TRUE(MaskFiles::ReadText(path, &read));
  EXPECT_EQ("new", read);
}

// The new file keeps the old one's permissions, and a link planted at the temporary name is never written
// through: the file it points to stays as it was.
TEST(MaskFilesTest, ReplacingWriteKeepsTheModeAndNeverFollowsAPlantedLink) {
  TempRoot root;
  ASSERT_FALSE(root.Path().empty());
  const std::string path = root.Path() + "/masque.xml";
  const std::string outside = root.Path() + "/outside.txt";
  WriteFileText(path, "old");
  WriteFileText(outside, "keep me");
  ASSERT_EQ(0, chmod(path.c_str(), 0600));
  ASSERT_EQ(0, symlink(outside.c_str(), (path + ".part").c_str()));
  ASSERT_TRUE(MaskFiles::WriteTextReplacing(path, "new"));
  EXPECT_EQ("new", FileText(path));
  EXPECT_EQ("keep me", FileText(outside));
  struct stat st;
  ASSERT_EQ(0, lstat(path.c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  EXPECT_NE(0, lstat((path + ".part").c_str(), &st));
}

// The active links of PTZ presets stay links: a write through one replaces the preset's own file of the same
// folder. A link leading anywhere else is replaced by a plain file and its target is never written.
TEST(MaskFilesTest, WriteThroughALinkReplacesItsTargetOnlyInsideTheFolder) {
  TempRoot root;
  ASSERT_FALSE(root.Path().empty());
  const std::string folder = root.Path() + "/data";
  const std::string elsewhere = root.Path() + "/elsewhere";
  ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
  ASSERT_EQ(0, mkdir(elsewhere.c_str(), 0755));
  struct Case {
    const char* what;
    std::string target;  // the link's text
    std::string written;  // the file that must hold the new text; empty: the link itself became a file
  } cases[] = {
      {"absolute, same folder", folder + "/masque7.xml", folder + "/masque7.xml"},
      {"plain name", "masque7.xml", folder + "/masque7.xml"},
      {"missing preset file", folder + "/masque9.xml", folder + "/masque9.xml"},
      {"through the parent, same folder", "../data/masque7.xml", folder + "/masque7.xml"},
      {"outside the folder", elsewhere + "/masque7.xml", ""},
      {"relative, outside", "../elsewhere/masque7.xml", ""},
      {"a link to a link", "chained.xml", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string link = folder + "/masque.xml";
    unlink(link.c_str());
    unlink((folder + "/masque9.xml").c_str());
    unlink((folder + "/chained.xml").c_str());
    WriteFileText(folder + "/masque7.xml", "old");
    WriteFileText(elsewhere + "/masque7.xml", "old");
    ASSERT_EQ(0, symlink((elsewhere + "/masque7.xml").c_str(), (folder + "/chained.xml").c_str()));
    ASSERT_EQ(0, symlink(c.target.c_str(), link.c_str()));
    ASSERT_TRUE(MaskFiles::WriteTextReplacing(link, "new"));
    struct stat st;
    ASSERT_EQ(0, lstat(link.c_str(), &st));
    if (c.written.empty()) {
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ("new", FileText(link));
    } else {
      EXPECT_TRUE(S_ISLNK(st.st_mode));
      EXPECT_EQ("new", FileText(c.written));
      EXPECT_FALSE(FileExists(c.written + ".part"));
    }
    EXPECT_EQ("old", FileText(elsewhere + "/masque7.xml"));
  }
}

TEST(MaskFilesTest, FailedWriteKeepsTheOldFileAndNoTemporary) {
  TempRoot root;
  // A folder where the file should be: the rename fails after the temporary was written.
  const std::string path = root.Path() + "/masque.xml";
  ASSERT_EQ(0, mkdir(path.c_str(), 0777));
  EXPECT_FALSE(MaskFiles::WriteTextReplacing(path, "new"));
  EXPECT_FALSE(FileExists(path + ".part"));
  EXPECT_FALSE(MaskFiles::WriteTextReplacing(root.Path() + "/missing/masque.xml", "new"));
  std::string read;
  EXPECT_FALSE(MaskFiles::ReadText(root.Path() + "/missing/masque.xml", &read));
}

}  // namespace
