// scripts/control.sh, the README's way to the simulated platform's control FIFO: the line reaches a reader that
// holds the FIFO open as the platform does, and without one the script says so within its time-out instead of
// waiting for ever.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "TempRoot.h"

namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ControlScript : public ::testing::Test {
 protected:
  void SetUp() override {
    fifo_ = root_.Path() + "/var/run/vuro/control";
    ASSERT_EQ(0, std::system(("mkdir -p " + root_.Path() + "/var/run/vuro").c_str()));
  }
  // Runs the script with the arguments (a shell word list) and a time-out of one second, CURBWARDEN_ROOT set to
  // the root when asked; its exit status.
  int Run(const std::string& arguments, bool rootInEnvironment = false) {
    const std::string command = "CONTROL_TIMEOUT=1 " +
                                (rootInEnvironment ? "CURBWARDEN_ROOT=" + root_.Path() + " " : std::string()) +
                                "bash " + std::string(CURBWARDEN_FIXTURES) + "/../../scripts/control.sh " +
                                arguments + " > " + root_.Path() + "/out 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Output() { return Read(root_.Path() + "/out"); }

  TempRoot root_;
  std::string fifo_;
};

TEST_F(ControlScript, WritesTheLineToTheProgramOrSaysThatNoneRuns) {
  // No FIFO: said, and none is made (a plain file there would hide the next program's FIFO).
  EXPECT_EQ(1, Run(root_.Path() + " 'ptz goto 4'"));
  EXPECT_NE(std::string::npos, Output().find("no control FIFO")) << Output();
  struct stat info {};
  EXPECT_NE(0, stat(fifo_.c_str(), &info));

  // A FIFO that nobody reads, as a program leaves it when it ends: said within the time-out.
  ASSERT_EQ(0, mkfifo(fifo_.c_str(), 0600));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(1, Run(root_.Path() + " 'ptz goto 4'"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_NE(std::string::npos, Output().find("is curbwarden running in " + root_.Path())) << Output();

  // A reader as the platform's: open for reading and writing, not blocking. The root comes from CURBWARDEN_ROOT.
  const int reader = open(fifo_.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(0, Run("'ptz preset 4 10 0 500 Bus stop'", true)) << Output();
  char buffer[256] = {};
  const ssize_t got = read(reader, buffer, sizeof buffer - 1);
  close(reader);
  EXPECT_EQ("ptz preset 4 10 0 500 Bus stop\n", std::string(buffer, got > 0 ? got : 0));

  EXPECT_EQ(2, Run(""));
  EXPECT_EQ(2, Run(root_.Path() + " 'two\nlines'"));
}

}  // namespace
