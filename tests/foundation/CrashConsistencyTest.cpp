/*
 * Rewrites a stored file over and over through the crash harness and judges what is left on disk.
 * Each test writes a first version under a temporary root, then gives RunCrashCase a rewrite
 * callback and a check callback that reads the file back. The settings check asks for one whole
 * version of the value, and the counter check for a whole number that never falls.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "CrashHarness.h"
#include "FileContents.h"
#include "TempRoot.h"
#include "foundation/FileOps.h"
#include "foundation/IniFile.h"
#include "foundation/RebootCounter.h"

namespace {

// A value long enough that a cut file shows; every character but the round number is the same letter.
std::string VersionValue(int round) { return std::string(3000, static_cast<char>('a' + round % 26)) + "#" + std::to_string(round); }

::testing::AssertionResult IsOneVersion(const std::string& text) {
  const std::string head = "[Keep]\nsentinel=present\n[Settings]\nvalue=";
  if (text.compare(0, head.size(), head) != 0 || text.empty() || text.back() != '\n') {
    return ::testing::AssertionFailure() << "not a complete settings file: " << text.substr(0, 80) << "...";
  }
  // The test above has proved a final newline after the head, so the length less one cannot wrap
  // below zero.
  const std::string value = text.substr(head.size(), text.size() - head.size() - 1);
  const size_t hash = value.find('#');
  // The first character unlike value[0] must be the hash at 3000. A file with 1000 of one letter
  // and then 2000 of the next has it at 1000 and is refused.
  if (hash != 3000 || value.find_first_not_of(value[0]) != hash) {
    return ::testing::AssertionFailure() << "a mixed value of " << value.size() << " characters";
  }
  return ::testing::AssertionSuccess();
}

TEST(CrashConsistency, SettingsFileKilledAtEveryStepIsOldOrNewAndLeavesOneTemporary) {
  TempRoot root;
  const std::string folder = root("/settings");
  ASSERT_EQ(0, CreateDirectoryPath(folder.c_str()));
  const std::string file = folder + "/store.ini";
  ASSERT_TRUE(WriteProfileString("Keep", "sentinel", "present", file.c_str()));
  ASSERT_TRUE(WriteProfileString("Settings", "value", VersionValue(0).c_str(), file.c_str()));

  CrashCase c;
  c.folder = folder;
  c.stored = {"store.ini"};
  c.rewrite = [file](int round) { WriteProfileString("Settings", "value", VersionValue(round).c_str(), file.c_str()); };
  c.check = [file] { return IsOneVersion(ReadAll(file)); };
  // Three rewrites of eight calls each: a kill lands before every step at least twice.
  EXPECT_TRUE(RunCrashCase(c, 1, 24));
}

TEST(CrashConsistency, RebootCounterKilledAtEveryStepKeepsItsCount) {
  TempRoot root;
  const std::string folder = root("/nand/Vantrel/Workdir/Temp");
  ASSERT_EQ(0, CreateDirectoryPath(folder.c_str()));
  const std::string file = folder + "/reboot";
  RebootCounter().Load();
  ASSERT_EQ("1\n", ReadAll(file));

  CrashCase c;
  c.folder = folder;
  c.stored = {"reboot"};
  c.rewrite = [](int) { RebootCounter().Load(); };
  // Shared, so that copies of the check lambda still compare against one running count.
  auto highest = std::make_shared<long>(1);
  c.check = [file, highest]() -> ::testing::AssertionResult {
    const std::string text = ReadAll(file);
    char* end = nullptr;
    const long count = std::strtol(text.c_str(), &end, 10);
    // For "12\n" strtol must stop at offset 2, just before the newline. A lone newline passes that
    // test but counts as 0, below the starting 1. An equal count is accepted, since a kill may
    // leave the old file in place.
    if (text.empty() || text.back() != '\n' || end != text.c_str() + text.size() - 1 || count < *highest) {
      return ::testing::AssertionFailure() << "count file \"" << text << "\" after a count of " << *highest;
    }
    *highest = count;
    return ::testing::AssertionSuccess();
  };
  EXPECT_TRUE(RunCrashCase(c, 1, 24));
}

}  // namespace
