#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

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
  // The child's standard error is the parent's: caught here for the time of the call.
  int errors[2];
  ASSERT_EQ(pipe(errors), 0);
  int savedError = dup(STDERR_FILENO);
  ASSERT_GE(savedError, 0);
  dup2(errors[1], STDERR_FILENO);
  close(errors[1]);
  int output = -1;
  pid_t pid = SpawnWithPipes3Args("/no/such/program", "addr", "show", "eth0", nullptr, &output);
  dup2(savedError, STDERR_FILENO);
  close(savedError);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(ReadPipe(output), "");
  close(output);
  EXPECT_EQ(WaitChildExitCode(pid), 1);
  EXPECT_EQ(WaitChildExitCode(pid), -1);  // already collected
  EXPECT_EQ(ReadPipe(errors[0]), "execl: No such file or directory\n");
  close(errors[0]);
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

// Whatever the parent holds open, close-on-exec or not, low or high: the child has its three standard descriptors
// and nothing else (ls lists its own directory descriptor, 3, beside them).
TEST(ChildProcessTest, ChildStartsWithTheStandardDescriptorsOnly) {
  int low = open("/dev/null", O_RDONLY);
  ASSERT_GE(low, 0);
  int high = fcntl(low, F_DUPFD, 700);
  ASSERT_GE(high, 700);
  int closing = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(closing, 0);
  int output = -1, input = -1;
  pid_t pid = SpawnWithPipes1Arg("/bin/ls", "/proc/self/fd", &input, &output);
  ASSERT_GT(pid, 0);
  close(input);
  EXPECT_EQ(ReadPipe(output), "0\n1\n2\n3\n");
  close(output);
  EXPECT_EQ(WaitChildExitCode(pid), 0);
  for (int fd : {low, high, closing}) close(fd);
}

// Neither the calling thread's signal mask nor the process's ignored signals reach the program (handled ones go
// back to their default at exec; meanwhile none of the parent's handlers may run in the child). That includes a
// signal the C library keeps for itself, which it will not reset but an ancestor may have left ignored.
TEST(ChildProcessTest, ChildStartsWithNoSignalBlockedOrIgnored) {
  sigset_t blocked, previousMask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);
  struct sigaction ignore = {}, handle = {}, previousIgnore = {}, previousHandle = {};
  ignore.sa_handler = SIG_IGN;
  handle.sa_handler = [](int) {};
  ASSERT_EQ(sigaction(SIGUSR2, &ignore, &previousIgnore), 0);
  ASSERT_EQ(sigaction(SIGHUP, &handle, &previousHandle), 0);
  // The kernel's own form of an action, zeroed but for the handler (SIG_IGN is 1).
  const int reserved = SIGRTMIN - 1;
  const unsigned long ignoreRaw[8] = {1};
  unsigned long previousRaw[8] = {};
  ASSERT_EQ(syscall(SYS_rt_sigaction, reserved, ignoreRaw, previousRaw, (NSIG - 1) / 8), 0);

  int output = -1;
  pid_t pid = SpawnWithPipes3Args("/bin/grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status", nullptr, &output);
  syscall(SYS_rt_sigaction, reserved, previousRaw, nullptr, (NSIG - 1) / 8);
  sigaction(SIGHUP, &previousHandle, nullptr);
  sigaction(SIGUSR2, &previousIgnore, nullptr);
  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(ReadPipe(output), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
  close(output);
  EXPECT_EQ(WaitChildExitCode(pid), 0);
}

// A child asked to run apart leads a session and process group of its own, out of reach of a signal sent to the
// parent's group (a terminal's Ctrl-C); by default it stays in the parent's group.
TEST(ChildProcessTest, AChildApartLeadsItsOwnSessionAndGroup) {
  for (const bool apart : {false, true}) {
    SpawnOptions options;
    options.ownSession = apart;
    int output = -1;
    const pid_t pid = SpawnWithPipes8Args("/bin/cat", "/proc/self/stat", nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, &output, options);
    ASSERT_GT(pid, 0);
    const std::string stat = ReadPipe(output);
    close(output);
    EXPECT_EQ(WaitChildExitCode(pid), 0);
    // After the command's name: state, parent, process group, session.
    char state = 0;
    long parent = 0, group = 0, session = 0;
    ASSERT_EQ(std::sscanf(stat.c_str() + stat.rfind(')') + 1, " %c %ld %ld %ld", &state, &parent, &group, &session),
              4)
        << stat;
    EXPECT_EQ(parent, getpid());
    if (apart) {
      EXPECT_EQ(group, pid);
      EXPECT_EQ(session, pid);
    } else {
      EXPECT_EQ(group, getpgrp());
      EXPECT_EQ(session, getsid(0));
    }
  }
}

// The working folder and the environment are the parent's at the time of the call.
TEST(ChildProcessTest, ChildKeepsTheWorkingFolderAndTheEnvironment) {
  TempRoot root;
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(root("").c_str()), 0);
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(setenv("CURBWARDEN_SPAWN_MARK", "marked value", 1), 0);
  const struct {
    const char* program;
    const char* argument;
    std::string output;
  } cases[] = {
      {"/bin/pwd", "-P", std::string(here) + "\n"},
      {"/usr/bin/printenv", "CURBWARDEN_SPAWN_MARK", "marked value\n"},
  };
  for (const auto& c : cases) {
    int output = -1;
    pid_t pid = SpawnWithPipes1Arg(c.program, c.argument, nullptr, &output);
    ASSERT_GT(pid, 0) << c.program;
    EXPECT_EQ(ReadPipe(output), c.output) << c.program;
    close(output);
    EXPECT_EQ(WaitChildExitCode(pid), 0) << c.program;
  }
  unsetenv("CURBWARDEN_SPAWN_MARK");
  ASSERT_EQ(chdir(previous), 0);
}

// Children share the parent's memory until they run their program: many threads spawning at once must each get
// their own arguments, output and status, and leave no descriptor behind.
TEST(ChildProcessTest, ThreadsSpawningAtOnceEachGetTheirOwnChild) {
  std::set<int> before = OpenDescriptors();
  constexpr int kThreads = 8;
  constexpr int kEach = 20;
  std::vector<std::string> wrong(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int n = 0; n < kEach; ++n) {
        const std::string word = "thread" + std::to_string(t) + "-" + std::to_string(n);
        int output = -1;
        pid_t pid = SpawnWithPipes3Args("/bin/sh", "-c", "echo \"$0\"; exit $(( ${#0} % 7 ))", word.c_str(), nullptr,
                                        &output);
        if (pid <= 0) {
          wrong[t] += word + ": no child\n";
          continue;
        }
        const std::string text = ReadPipe(output);
        close(output);
        const int code = WaitChildExitCode(pid);
        if (text != word + "\n" || code != static_cast<int>(word.size() % 7)) {
          wrong[t] += word + ": " + text + " " + std::to_string(code) + "\n";
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], "") << t;
  EXPECT_EQ(OpenDescriptors(), before);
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
