/*
 * Tests finding and signalling processes by command name, and removing one entry from the
 * watcher's configuration. The lookup reads a made-up /proc tree under a temporary root, but the
 * signals go to real sleeping children whose pids are entered there under invented names. The test
 * process catches SIGUSR2 and counts it, which shows whether it was signalled itself. Each child
 * is waited for, so its exit code proves the delivery.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "FileContents.h"
#include "TempRoot.h"
#include "WaitFor.h"
#include "foundation/ChildProcess.h"
#include "foundation/FileOps.h"
#include "foundation/ProcessByName.h"

namespace {

// Atomic because the signal handler changes it while the test code reads it.
std::atomic<int> g_ownSignals{0};

// Spawns "sleep 30" and waits until it runs the program (until then it would still catch signals as we do).
pid_t SpawnSleeper() {
  pid_t pid = SpawnWithPipes1Arg("/bin/sleep", "30", nullptr, nullptr);
  if (pid <= 0) return pid;
  std::string comm = "/proc/" + std::to_string(pid) + "/comm";
  // The child's comm shows the test program's name until exec replaces it. Exec also resets caught
  // signals to their default action, so SIGUSR2 will then end the child.
  WaitFor([&] { return ReadAll(comm) == "sleep\n"; });
  return pid;
}
void CountOwnSignal(int) { ++g_ownSignals; }

// A "/proc" tree under a temporary root: one stat line per entry.
class ProcessByNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir(root_("/proc").c_str(), 0755);
    struct sigaction action = {};
    action.sa_handler = CountOwnSignal;
    // Without a handler a SIGUSR2 sent to this process would end the whole test run. The former
    // action is kept for TearDown.
    sigaction(SIGUSR2, &action, &previous_);
    g_ownSignals = 0;
  }
  void TearDown() override { sigaction(SIGUSR2, &previous_, nullptr); }

  void AddEntry(const std::string& entry, const std::string& statLine) {
    std::string folder = root_("/proc/" + entry);
    mkdir(folder.c_str(), 0755);
    WriteAll(folder + "/stat", statLine);
  }
  void AddProcess(pid_t pid, const std::string& name) {
    // Follows the kernel's stat layout: pid, command in parentheses, state, then numbers.
    AddEntry(std::to_string(pid), std::to_string(pid) + " (" + name + ") S 1 1 1 0 -1\n");
  }

  TempRoot root_;
  struct sigaction previous_ = {};
};

}  // namespace

TEST_F(ProcessByNameTest, NameMatchesTheCommandExactly) {
  AddEntry("123", "123 (watcher) S 1 123 123\n");
  AddEntry("124", "124 (watcher2) S 1 124 124\n");
  AddEntry("125", "125 (a.b) S 1 125 125\n");
  // The command itself may hold parentheses, so the name reaches to the last closing one: "my
  // (odd) name" matches and "odd" does not.
  AddEntry("126", "126 (my (odd) name) R 1 126 126\n");
  AddEntry("127", "127 watcher S\n");
  struct Case {
    const char* name;
    pid_t pid;
    bool found;
  } cases[] = {
      {"watcher", 123, true},  {"watcher", 124, false},       {"watcher2", 124, true},
      {"watch", 123, false},   {"watcher.", 123, false},      {"w.tcher", 123, false},  // no pattern
      {".*", 123, false},      {"a.b", 125, true},            {"axb", 125, false},
      {"my (odd) name", 126, true}, {"odd", 126, false},      {"watcher", 127, false},  // no parentheses
      {"watcher", 999, false}, {"", 123, false},              {nullptr, 123, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindProcessByName(c.name, c.pid), c.found) << (c.name ? c.name : "(null)") << " " << c.pid;
  }
}

TEST_F(ProcessByNameTest, KillSignalsOnlyOtherProcessesOfThatName) {
  pid_t sleeper = SpawnSleeper();
  ASSERT_GT(sleeper, 0);
  AddProcess(sleeper, "sleeper");
  AddProcess(getpid(), "sleeper");  // this process: never signalled by name
  AddProcess(1, "sleeper");         // init: never signalled
  // A real /proc also has entries that are not pids, such as self.
  AddEntry("self", "1 (sleeper) S\n");
  AddEntry("12abc", "12 (sleeper) S\n");
  AddProcess(999999999, "other");  // above any pid_max: no live process

  EXPECT_FALSE(KillProcessesByName("other", SIGUSR2));  // no such live process: nothing signalled
  EXPECT_FALSE(KillProcessesByName("sleep.*", SIGUSR2));
  EXPECT_TRUE(KillProcessesByName("sleeper", SIGUSR2));
  // A child ended by a signal is reported as 128 plus the signal number.
  EXPECT_EQ(WaitChildExitCode(sleeper), 128 + SIGUSR2);
  EXPECT_EQ(g_ownSignals.load(), 0);
}

TEST_F(ProcessByNameTest, KillReportsFalseWithoutProc) {
  TempRoot empty;
  // Signal 0 delivers nothing; with no process folder to list, the answer is false.
  EXPECT_FALSE(KillProcessesByName("sleeper", 0));
}

TEST_F(ProcessByNameTest, WatcherKillEndsWithThisProcess) {
  pid_t watcher = SpawnSleeper();
  pid_t rescue = SpawnSleeper();
  ASSERT_GT(watcher, 0);
  ASSERT_GT(rescue, 0);
  AddProcess(watcher, "watcher");
  AddProcess(rescue, "tesmarinrescue");
  EXPECT_TRUE(KillWatcherProcesses(SIGUSR2));
  EXPECT_EQ(WaitChildExitCode(watcher), 128 + SIGUSR2);
  EXPECT_EQ(WaitChildExitCode(rescue), 128 + SIGUSR2);
  // Unlike the kill by name, this call also signals its caller, exactly once. Without the counting
  // handler, SIGUSR2 would end the process here.
  EXPECT_EQ(g_ownSignals.load(), 1);
}

TEST_F(ProcessByNameTest, TesmarinEntryLeavesTheWatcherConfig) {
  // A quote in the root once broke out of the shell command that did this.
  const std::string odd = root_.Path() + "/it's";
  ASSERT_EQ(0, CreateDirectoryPath((odd + "/usr/Vantrel/Bin/Config").c_str()));
  // The prefix is global, so it is pointed back at root_ when the test is done.
  Env::SetRootPrefix(odd);
  const std::string config = odd + "/usr/Vantrel/Bin/Config/watcher_config";
  struct Case {
    const char* before;
    const char* after;
  };
  // The commented-out entry is removed as well, and so is a last line without a newline. A kept
  // last line does not gain one.
  const Case cases[] = {
      {"app=curbwarden\ntesmarin=/usr/bin/tesmarin\nperiod=10\n", "app=curbwarden\nperiod=10\n"},
      {"#tesmarin=1\nx=1\ntesmarin=2", "x=1\n"},
      {"x=1\nlast=no newline", "x=1\nlast=no newline"},
      {"", ""},
  };
  for (const Case& c : cases) {
    WriteAll(config, c.before);
    // A mode narrower than the usual default shows that rewriting the file keeps its permissions.
    ASSERT_EQ(0, chmod(config.c_str(), 0600));
    EXPECT_TRUE(RemoveWatcherTesmarinEntry()) << c.before;
    EXPECT_EQ(ReadAll(config), c.after) << c.before;
    struct stat st;
    ASSERT_EQ(0, stat(config.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777) << c.before;
  }
  unlink(config.c_str());
  EXPECT_FALSE(RemoveWatcherTesmarinEntry()) << "no file";
  Env::SetRootPrefix(root_.Path());
}
