#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "FileContents.h"
#include "TempRoot.h"
#include "foundation/ChildProcess.h"
#include "foundation/HostOperations.h"

namespace {

std::string ReadPipe(int fd) {
  std::string text;
  char buffer[256];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<size_t>(got));
  return text;
}

// Runs a shell line through the three-argument spawn and returns (output, exit code).
std::pair<std::string, int> RunShell(const char* line) {
  int output = -1;
  pid_t pid = SpawnWithPipes3Args("/bin/sh", "-c", line, nullptr, nullptr, &output);
  if (pid <= 0) return {"", -100};
  std::string text = ReadPipe(output);
  close(output);
  return {text, WaitChildExitCode(pid)};
}

std::set<int> OpenDescriptors() {
  std::set<int> fds;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  int own = dirfd(dir);
  while (struct dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    int fd = std::atoi(entry->d_name);
    if (fd != own) fds.insert(fd);
  }
  closedir(dir);
  return fds;
}

}  // namespace

TEST(ChildProcessTest, ExitStatusAndStandardOutputOnly) {
  struct Case {
    const char* line;
    const char* output;
    int code;
  } cases[] = {
      {"echo out; echo err >&2", "out\n", 0},
      {"printf abc; exit 3", "abc", 3},
      {"exit 255", "", 255},
      {"kill -TERM $$", "", 128 + SIGTERM},  // a signal death is never reported as success
      {"kill -KILL $$", "", 128 + SIGKILL},
  };
  for (const Case& c : cases) {
    auto result = RunShell(c.line);
    EXPECT_EQ(result.first, c.output) << c.line;
    EXPECT_EQ(result.second, c.code) << c.line;
  }
}

TEST(ChildProcessTest, InputPipeFeedsTheChild) {
  int input = -1, output = -1;
  pid_t pid = SpawnWithPipes("/bin/cat", &input, &output);
  ASSERT_GT(pid, 0);
  const char text[] = "line one\nline two\n";
  ASSERT_EQ(write(input, text, sizeof(text) - 1), static_cast<ssize_t>(sizeof(text) - 1));
  close(input);
  EXPECT_EQ(ReadPipe(output), text);
  close(output);
  EXPECT_EQ(WaitChildExitCode(pid), 0);
}

TEST(ChildProcessTest, EightArgumentsArriveInOrder) {
  int output = -1;
  pid_t pid = SpawnWithPipes8Args("/bin/echo", "a", "b c", "d", "e", "f", "g", "h", "i", nullptr, &output);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(ReadPipe(output), "a b c d e f g h i\n");
  close(output);
  EXPECT_EQ(WaitChildExitCode(pid), 0);
}

TEST(ChildProcessTest, MissingProgramGivesAChildThatEndsWithOne) {
  int output = -1;
  pid_t pid = SpawnWithPipes3Args("/no/such/program", "addr", "show", "eth0", nullptr, &output);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(ReadPipe(output), "");
  close(output);
  EXPECT_EQ(WaitChildExitCode(pid), 1);
  EXPECT_EQ(WaitChildExitCode(pid), -1);  // already collected
}

TEST(ChildProcessTest, NullOutsLeaveNoDescriptorInTheParent) {
  std::set<int> before = OpenDescriptors();
  pid_t pid = SpawnWithPipes1Arg("/bin/true", nullptr, nullptr, nullptr);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(WaitChildExitCode(pid), 0);
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST(ChildProcessTest, ChildInheritsNoOtherDescriptorOfTheParent) {
  int inherited = open("/dev/null", O_RDONLY);  // no close-on-exec: only the spawn can keep it from the child
  ASSERT_GE(inherited, 0);
  std::string line = "if [ -e /proc/self/fd/" + std::to_string(inherited) + " ]; then echo leaked; else echo closed; fi";
  auto result = RunShell(line.c_str());
  close(inherited);
  EXPECT_EQ(result.first, "closed\n");
  EXPECT_EQ(result.second, 0);
}

TEST(ChildProcessTest, HardwareClockSyncGoesToTheHostSeamAndRunsNothing) {
  TempRoot root;
  ASSERT_EQ(mkdir(root("/bin").c_str(), 0755), 0);
  std::string tool = root("/bin/busybox");
  WriteAll(tool, "#!/bin/sh\necho \"$@\" > \"" + root("/args") + "\"\nexit 4\n");
  ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
  RecordingHostOperations host;
  Env::SetHost(&host);

  int status = SyncHardwareClock();
  Env::SetHost(nullptr);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(host.Records().size(), 1u);
  EXPECT_EQ(host.Records()[0].kind, HostOperation::Kind::kSyncHardwareClock);
  EXPECT_NE(access(root("/args").c_str(), F_OK), 0) << "the hardware-clock tool ran";
}

TEST(ChildProcessTest, WorksWhenTheParentHasNoStandardInput) {
  int saved = dup(STDIN_FILENO);
  ASSERT_GE(saved, 0);
  close(STDIN_FILENO);  // the next pipe end takes descriptor 0
  int input = -1, output = -1;
  pid_t pid = SpawnWithPipes("/bin/cat", &input, &output);
  dup2(saved, STDIN_FILENO);
  close(saved);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(write(input, "kept\n", 5), 5);
  close(input);
  EXPECT_EQ(ReadPipe(output), "kept\n");
  close(output);
  EXPECT_EQ(WaitChildExitCode(pid), 0);
}
