// scripts/mutants.py writes its copies of the tree only in folders it made: a tree-<n> or build-<n> of MUTANTS_DIR
// that holds anything else is refused, by name, before anything is written, while a copy it made before it marked
// its copies (its build records the tree it was configured from) is taken.
#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "TempRoot.h"

namespace {

std::string SourceRoot() { return std::string(CURBWARDEN_FIXTURES) + "/../.."; }

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The first two patches of tests/mutants whose test programs differ, so that the script plans two copies.
std::string TwoProgramsMutants() {
  std::map<std::string, std::string> byProgram;
  const std::string folder = SourceRoot() + "/tests/mutants";
  DIR* list = opendir(folder.c_str());
  if (list == nullptr) return "";
  for (dirent* entry; (entry = readdir(list)) != nullptr && byProgram.size() < 2;) {
    const std::string name = entry->d_name;
    if (name.size() < 6 || name.compare(name.size() - 6, 6, ".patch") != 0) continue;
    const std::string text = Read(folder + "/" + name);
    const size_t at = text.find("\nProgram: ");
    if (at == std::string::npos) continue;
    byProgram.emplace(text.substr(at + 10, text.find('\n', at + 10) - at - 10), name);
  }
  closedir(list);
  return byProgram.size() < 2 ? "" : byProgram.begin()->second + " " + byProgram.rbegin()->second;
}

// Copy 1 is always one made before the mark; copy 2 is the case's. The user's file in copy 2 stays as it was, and
// copy 1 gets no mark: nothing was written.
TEST(MutantsScript, RefusesACopyFolderItDidNotMakeBeforeWritingAnything) {
  const std::string mutants = TwoProgramsMutants();
  ASSERT_FALSE(mutants.empty());
  const struct {
    const char* what;
    const char* folder;  // of copy 2, holding the user's file "notes"
  } cases[] = {{"the tree's folder", "tree-2"}, {"the build's folder", "build-2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempRoot work;
    const std::string dir = work.Path();
    ASSERT_EQ(0, std::system(("mkdir -p " + dir + "/tree-1/src " + dir + "/build-1 " + dir + "/" + c.folder).c_str()));
    std::ofstream(dir + "/build-1/CMakeCache.txt") << "CMAKE_HOME_DIRECTORY:INTERNAL=" << dir << "/tree-1\n";
    std::ofstream(dir + "/" + c.folder + "/notes") << "the user's own\n";
    const std::string command = "env MUTANTS='" + mutants + "' MUTANTS_WORKERS=2 MUTANTS_DIR=" + dir +
                                " python3 " + SourceRoot() + "/scripts/mutants.py > " + dir + "/out 2>&1";
    const int status = std::system(command.c_str());
    const std::string said = Read(dir + "/out");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << said;
    EXPECT_NE(std::string::npos, said.find(dir + "/" + c.folder + " holds \"notes\", and no copy of the tree made it"))
        << said;
    EXPECT_EQ(std::string::npos, said.find("tree-1")) << said;
    EXPECT_EQ("the user's own\n", Read(dir + "/" + c.folder + "/notes"));
    struct stat info {};
    EXPECT_NE(0, stat((dir + "/tree-1/.mutants-copy").c_str(), &info));
  }
}

}  // namespace
