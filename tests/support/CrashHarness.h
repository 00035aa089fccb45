// Crash consistency of stored files: a child process rewrites a file again and again and is killed (SIGKILL) just
// before its Nth file call, for every N of a range; after each kill the parent checks the stored content.
//
// Adding a case (any test folder; see tests/foundation/CrashConsistencyTest.cpp for the settings INI case):
//   CrashCase c;
//   c.folder = <the folder holding the stored files, inside a TempRoot>;
//   c.stored = {<names that belong in that folder>};            // anything else there counts as a temporary
//   c.rewrite = [](int round) { <one rewrite through the owner's real code; round 0, 1, 2...> };
//   c.check = []() -> ::testing::AssertionResult { <the stored content is one complete version> };
//   c.temporariesAllowed = <temporaries that may stay at any time, usually one per stored file>;
//   EXPECT_TRUE(RunCrashCase(c, 1, 30));                         // kills before calls 1..30 of the child
// The child starts from whatever the previous kill left, as a restarted process would. Write the first
// version before RunCrashCase. rewrite must reach its files through ReplaceFileContents / CommitTemporaryFile
// (or other Env::Files() calls): those are the steps counted. The child never returns into the test: it ends
// killed, or with status 3 when ten thousand rounds never reached the chosen call. rewrite runs in a forked copy
// of the test process, where only the forking thread exists: it may log (the process logger's lock is held
// across fork; the child's records are never written) but must not wait for any other thread.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FileCallsProbe.h"

struct CrashCase {
  std::string folder;
  std::vector<std::string> stored;
  std::function<void(int round)> rewrite;
  std::function<::testing::AssertionResult()> check;
  size_t temporariesAllowed = 1;
};

// Names in folder that are not stored files.
inline std::vector<std::string> CrashLeftovers(const CrashCase& c) {
  std::vector<std::string> left;
  DIR* dir = opendir(c.folder.c_str());
  if (dir == nullptr) return left;
  while (struct dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (std::find(c.stored.begin(), c.stored.end(), name) == c.stored.end()) left.push_back(name);
  }
  closedir(dir);
  std::sort(left.begin(), left.end());
  return left;
}

// Runs one child killed before its call number killAt; false when it ended otherwise.
inline ::testing::AssertionResult CrashOnce(const CrashCase& c, int killAt, int* firstRound) {
  fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return ::testing::AssertionFailure() << "fork: " << std::strerror(errno);
  if (child == 0) {
    FileCallsProbe probe;
    probe.before = [killAt](int number, const std::string&) {
      if (number == killAt) raise(SIGKILL);
    };
    Env::SetFiles(&probe);
    for (int round = *firstRound; round < *firstRound + 10000; ++round) c.rewrite(round);
    _exit(3);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) {
    return ::testing::AssertionFailure() << "the child was not killed before call " << killAt << " (status "
                                         << status << ")";
  }
  // The next child writes versions the stored files have not held yet.
  *firstRound += 10000;
  return ::testing::AssertionSuccess();
}

// Kills a child before each call number from firstCall to lastCall; after each kill the content must pass
// check and at most temporariesAllowed other names may be in the folder.
inline ::testing::AssertionResult RunCrashCase(const CrashCase& c, int firstCall, int lastCall) {
  int round = 1;
  for (int killAt = firstCall; killAt <= lastCall; ++killAt) {
    ::testing::AssertionResult ran = CrashOnce(c, killAt, &round);
    if (!ran) return ran;
    ::testing::AssertionResult consistent = c.check();
    if (!consistent) return consistent << " (after a kill before call " << killAt << ")";
    const std::vector<std::string> left = CrashLeftovers(c);
    if (left.size() > c.temporariesAllowed) {
      ::testing::AssertionResult failure = ::testing::AssertionFailure();
      failure << left.size() << " temporaries after a kill before call " << killAt << ":";
      for (const std::string& name : left) failure << " " << name;
      return failure;
    }
  }
  return ::testing::AssertionSuccess();
}
