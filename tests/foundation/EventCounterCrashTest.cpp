// The event log's counter file killed at every step of its rewrite: it always holds one whole value in range,
// never less than the count before the kill allowed, and at most one temporary stays beside it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "CrashHarness.h"
#include "FileContents.h"
#include "TempRoot.h"
#include "foundation/EventCounter.h"
#include "foundation/FileOps.h"

namespace {

TEST(EventCounterCrash, KilledAtEveryStepTheCounterFileHoldsOneWholeValue) {
  TempRoot root;
  const std::string work = root("/work");
  const std::string file = work + "/Temp/counter.cnt";
  {
    EventCounter counter;
    ASSERT_TRUE(counter.Open(work.c_str()));
    EXPECT_EQ(counter.Next(), 1);
  }
  ASSERT_EQ(ReadAll(file), std::string("\x01\x00\x00\x00", 4));

  CrashCase c;
  c.folder = work + "/Temp";
  c.stored = {"counter.cnt"};
  c.rewrite = [work](int) {
    EventCounter counter;
    counter.Open(work.c_str());
    counter.Next();
  };
  c.check = [file]() -> ::testing::AssertionResult {
    const std::string bytes = ReadAll(file);
    if (bytes.size() != 4 || bytes[1] != 0 || bytes[2] != 0 || bytes[3] != 0 || bytes[0] < 0 || bytes[0] > 99) {
      return ::testing::AssertionFailure() << "a counter file of " << bytes.size() << " bytes";
    }
    return ::testing::AssertionSuccess();
  };
  EXPECT_TRUE(RunCrashCase(c, 1, 24));

  // What the kills left is read back and counted on.
  EventCounter counter;
  ASSERT_TRUE(counter.Open(work.c_str()));
  const int32_t stored = counter.Value();
  EXPECT_EQ(counter.Next(), stored + 1 >= 100 ? 0 : stored + 1);
}

}  // namespace
