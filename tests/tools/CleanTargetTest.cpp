// `make clean` removes build, where the demo's root lies, only while no demo or program runs there: a demo holding
// its root's lock or a program whose CURBWARDEN_ROOT lies in build is named and build is left whole. Run on a copy of
// the Makefile and the check in a temporary tree.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "TempRoot.h"

namespace {

std::string SourceRoot() { return std::string(CURBWARDEN_FIXTURES) + "/../.."; }

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(CleanTarget, LeavesBuildWholeWhileADemoOrAProgramRunsInIt) {
  const struct {
    const char* what;
    bool demo;  // this test holds the lock of build/demo-root, as a running demo does
    std::string said;
  } cases[] = {{"a demo", true, "(by a demo in "}, {"a program", false, "(by sleep, pid "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempRoot tree;
    const std::string top = tree.Path();
    const std::string root = top + "/build/demo-root";
    ASSERT_EQ(0, std::system(("mkdir -p " + top + "/scripts " + root + " && cp " + SourceRoot() + "/Makefile " + top +
                              " && cp " + SourceRoot() + "/scripts/demo-check.sh " + top + "/scripts/")
                                 .c_str()));
    std::ofstream(top + "/build/kept") << "built\n";
    int lock = -1;
    pid_t program = -1;
    if (c.demo) {
      lock = open((root + "/demo.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(lock, 0);
      ASSERT_EQ(0, flock(lock, LOCK_EX | LOCK_NB));
    } else {
      program = fork();
      ASSERT_GE(program, 0);
      if (program == 0) {
        setenv("CURBWARDEN_ROOT", root.c_str(), 1);
        execl("/bin/sleep", "sleep", "300", static_cast<char*>(nullptr));
        _exit(127);
      }
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (Read("/proc/" + std::to_string(program) + "/environ").find("CURBWARDEN_ROOT=") == std::string::npos &&
             std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    const std::string clean = "make -s -C " + top + " clean > " + top + "/out 2>&1";
    EXPECT_NE(0, std::system(clean.c_str()));
    const std::string said = Read(top + "/out");
    EXPECT_NE(std::string::npos, said.find("make clean: build is in use " + c.said)) << said;
    EXPECT_NE(std::string::npos, said.find("nothing is removed")) << said;
    EXPECT_EQ("built\n", Read(top + "/build/kept"));

    if (lock >= 0) close(lock);
    if (program > 0) {
      kill(program, SIGKILL);
      waitpid(program, nullptr, 0);
    }
    EXPECT_EQ(0, std::system(clean.c_str())) << Read(top + "/out");
    struct stat info {};
    EXPECT_NE(0, stat((top + "/build").c_str(), &info));
  }
}

}  // namespace
