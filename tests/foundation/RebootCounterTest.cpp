/*
 * Tests a reboot count kept in a file and a per-process table of signal callbacks. Load reads the
 * stored number, adds one and writes it back at once, so each load counts as one start.
 * Registering a callback returns the one already recorded for that pid, and raising SIGPROF runs
 * it.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "FileContents.h"
#include "TempRoot.h"
#include "foundation/PidSignalCallbacks.h"
#include "foundation/RebootCounter.h"

TEST(RebootCounterTest, LoadCountsUpAndResetStoresZero) {
  TempRoot root;
  // mkdir makes one level at a time, so parents come first.
  for (const char* folder : {"/nand", "/nand/Vantrel", "/nand/Vantrel/Workdir", "/nand/Vantrel/Workdir/Temp"}) {
    mkdir(root(folder).c_str(), 0755);
  }
  std::string file = root("/nand/Vantrel/Workdir/Temp/reboot");
  struct Case {
    const char* stored;  // null: no file
    // A missing, unreadable or negative number counts as 0, so loading gives 1; a stored 41 gives
    // 42.
    int count;
  } cases[] = {{nullptr, 1}, {"41\n", 42}, {"garbage\n", 1}, {"-5\n", 1}, {"", 1}};
  for (const Case& c : cases) {
    std::remove(file.c_str());
    if (c.stored) WriteAll(file, c.stored);
    RebootCounter counter;
    counter.Load();
    EXPECT_EQ(counter.GetCount(), c.count);
    EXPECT_EQ(ReadAll(file), std::to_string(c.count) + "\n");
  }
  RebootCounter counter;
  counter.Load();
  // Reset writes the file too, so the next load starts again from 1.
  counter.Reset();
  EXPECT_EQ(counter.GetCount(), 0);
  EXPECT_EQ(ReadAll(file), "0\n");
}

namespace {

std::atomic<int> g_first{0};
std::atomic<int> g_second{0};
void First(int signal) { g_first = signal; }
void Second(int signal) { g_second = signal; }

}  // namespace

TEST(PidSignalCallbacksTest, FirstCallbackStaysAndRunsOnSigprof) {
  struct sigaction previous;
  sigaction(SIGPROF, nullptr, &previous);
  EXPECT_EQ(RegisterPidSignalCallback(getpid(), First), nullptr);
  // The earlier callback is returned and stays in place; Second is not stored.
  EXPECT_EQ(RegisterPidSignalCallback(getpid(), Second), &First);
  EXPECT_EQ(RegisterPidSignalCallback(getpid() + 1, Second), nullptr);  // another process's record
  // raise returns only after the handler has run, so the results can be checked directly.
  raise(SIGPROF);
  EXPECT_EQ(g_first.load(), SIGPROF);
  EXPECT_EQ(g_second.load(), 0);
  sigaction(SIGPROF, &previous, nullptr);
}
