/*
 * Runs HistoryFolder::Recreate on real folders under a temporary root and checks that an empty
 * folder stands there afterwards, whether the path held nested folders, a symbolic link, a plain
 * file or nothing. Paths it cannot create must give false.
 */
#include "analysis/parking/HistoryFolder.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "TempRoot.h"

namespace {

void Touch(const std::string& path) { std::ofstream(path) << "x"; }

// Gives -1 for a folder that cannot be opened, so an expected count of 0 also proves that the
// folder exists.
int CountEntries(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return -1;
  int n = 0;
  while (struct dirent* e = readdir(dir)) {
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
  }
  closedir(dir);
  return n;
}

}  // namespace

TEST(HistoryFolderTest, RecreateEmptiesTheFolderWithoutFollowingLinks) {
  TempRoot root;
  const std::string lane = root.Path() + "/dai2_L1";
  const std::string outside = root.Path() + "/elsewhere";
  // Starts at 0700 so that the 0755 checked below shows the folder's mode was set anew.
  ASSERT_EQ(mkdir(lane.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((lane + "/Dai2Cel0").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
  Touch(lane + "/dai2.dat");
  Touch(lane + "/Dai2Cel0/Dai2Cel.dat");
  Touch(outside + "/keep");
  ASSERT_EQ(symlink(outside.c_str(), (lane + "/link").c_str()), 0);
  // A name with shell characters is just a name.
  Touch(lane + "/$(touch pwned); rm -rf ..");

  ASSERT_TRUE(HistoryFolder::Recreate(lane));
  EXPECT_EQ(CountEntries(lane), 0);
  struct stat st;
  ASSERT_EQ(stat(lane.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(access((outside + "/keep").c_str(), F_OK), 0) << "the link's target is left alone";
  // The path is relative because a shell started by the test would run the touch in the working
  // directory.
  EXPECT_NE(access("pwned", F_OK), 0);
}

TEST(HistoryFolderTest, RecreateMakesMissingFoldersAndReplacesAFile) {
  TempRoot root;
  const std::string missing = root.Path() + "/Dai2Cel3";
  EXPECT_TRUE(HistoryFolder::Recreate(missing));
  EXPECT_EQ(CountEntries(missing), 0);
  const std::string file = root.Path() + "/Dai2Cel4";
  Touch(file);
  EXPECT_TRUE(HistoryFolder::Recreate(file));
  EXPECT_EQ(CountEntries(file), 0);
  EXPECT_FALSE(HistoryFolder::Recreate(root.Path() + "/no/such/parent"));
  EXPECT_FALSE(HistoryFolder::Recreate(""));
}
