/*
 * Runs the registry functions against a real store file inside a temporary root, which each test
 * gets afresh along with its fixture. A test writes through a setter or a defaulting getter, reads
 * the value back, and often compares the whole text of the file. That exact comparison also
 * catches a default written by mistake or left out.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "FileContents.h"
#include "TempRoot.h"
#include "foundation/IniFile.h"
#include "foundation/ManualTimeSource.h"
#include "foundation/PackagePaths.h"
#include "foundation/Registry.h"
#include "foundation/SystemDateTime.h"

namespace {

const char kRoot[] = "Software\\VANTREL";

class RegistryTest : public ::testing::Test {
 protected:
  // The store file sits directly in /usr, so the directory must exist before the first write. A
  // failed ASSERT here keeps the test body from running.
  void SetUp() override { ASSERT_EQ(0, mkdir(root_("/usr").c_str(), 0755)); }
  std::string Store() const { return ReadAll(root_("/usr/VantrelRegistry")); }
  TempRoot root_;
};

TEST_F(RegistryTest, StoreFileLivesUnderTheRoot) {
  EXPECT_EQ(root_("/usr/VantrelRegistry"), RegistryFilePath());
  ASSERT_TRUE(RegistrySetString(kRoot, "SYSTEM", "product", "Tarnovex"));
  EXPECT_EQ("[Software\\VANTREL\\SYSTEM]\nproduct=Tarnovex\n", Store());
}

TEST_F(RegistryTest, BoolGettersOnlyCountExactYes) {
  bool flag = true;
  // False means that nothing was stored, not that the flag is false. The default still lands in
  // flag and is written to the file as yes or no.
  EXPECT_FALSE(RegistryGetBoolDefault(kRoot, "SYSTEM\\debug", "systemDebug", false, &flag));
  EXPECT_FALSE(flag);
  EXPECT_FALSE(RegistryGetBoolDefault(kRoot, "SYSTEM\\debug", "other", true, &flag));
  EXPECT_TRUE(flag);
  EXPECT_EQ("[Software\\VANTREL\\SYSTEM\\debug]\nsystemDebug=no\nother=yes\n", Store());

  ASSERT_TRUE(RegistrySetString(kRoot, "SYSTEM", "UseCLogs", "Yes"));
  flag = true;
  EXPECT_TRUE(RegistryGetBool(kRoot, "SYSTEM", "UseCLogs", &flag));
  EXPECT_FALSE(flag) << "only the exact text yes is true for the store";
  // In the file, root and subkey form one section name joined by a backslash, which is how the INI
  // getter reaches the same entry.
  EXPECT_TRUE(IniGetBool(RegistryFilePath(), "Software\\VANTREL\\SYSTEM", "UseCLogs", false, &flag));
  EXPECT_TRUE(flag) << "the INI getter accepts Yes";
  EXPECT_FALSE(RegistryGetBool(kRoot, "SYSTEM", "absent", &flag));
}

TEST_F(RegistryTest, IntAndStringDefaults) {
  int value = -1;
  EXPECT_FALSE(RegistryGetIntDefault(kRoot, "C", "n", 7, 1, 10, &value));
  EXPECT_EQ(7, value);
  ASSERT_TRUE(RegistrySetString(kRoot, "C", "big", "5000x"));
  // The leading digits of 5000x read as 5000, which is clamped to the upper bound 10. The clamped
  // value replaces the stored text, and the result is false as for a missing entry.
  EXPECT_FALSE(RegistryGetIntDefault(kRoot, "C", "big", 7, 1, 10, &value));
  EXPECT_EQ(10, value);
  ASSERT_TRUE(RegistrySetString(kRoot, "C", "word", "abc"));
  EXPECT_FALSE(RegistryGetIntDefault(kRoot, "C", "word", 7, 1, 10, &value));
  EXPECT_EQ(1, value) << "a text without a number reads as 0, below the lower bound";
  // The default is now 3, yet 7 comes back, because the first call stored its own default.
  EXPECT_TRUE(RegistryGetIntDefault(kRoot, "C", "n", 3, 1, 10, &value));
  EXPECT_EQ(7, value);
  EXPECT_EQ("[Software\\VANTREL\\C]\nn=7\nbig=10\nword=1\n", Store());

  char text[8] = "x";
  EXPECT_FALSE(RegistryGetString(kRoot, "C", "none", text, sizeof text));
  EXPECT_STREQ("x", text);
  // Eight bytes hold seven characters and the terminator, so the default is cut after "a-long-".
  EXPECT_FALSE(RegistryGetStringDefault(kRoot, "C", "none", "a-long-default", text, sizeof text));
  EXPECT_STREQ("a-long-", text);
  EXPECT_TRUE(RegistryGetStringDefault(kRoot, "C", "n", "dflt", text, sizeof text));
  EXPECT_STREQ("7", text);
  EXPECT_EQ("[Software\\VANTREL\\C]\nn=7\nbig=10\nword=1\n", Store()) << "string defaults are not written";
  // A line break inside a value would put [X] on a line of its own, where it would read as a
  // section header.
  EXPECT_FALSE(RegistrySetString(kRoot, "C", "n", "1\n[X]"));
  EXPECT_FALSE(RegistrySetString(kRoot, "C", nullptr, "1"));
}

TEST_F(RegistryTest, DateTimeStoredOrRefreshedFromClock) {
  ManualTimeSource clock(DateTimeFieldsToSeconds(2026, 3, 4, 5, 6, 7) * 1000000000LL + 250000000LL);
  ScopedClock scoped(&clock);
  ASSERT_TRUE(RegistrySetDateTime(kRoot, "T", "last", 2030, 12, 31, 23, 59, 58));
  SystemDateTime dt{};
  EXPECT_TRUE(RegistryGetDateTime(kRoot, "T", "last", &dt));
  EXPECT_TRUE(SystemDateTimeEquals(SystemDateTime{2030, 12, 31, 23, 59, 58, 0}, dt));

  // Month 13 makes the stored date invalid. The getter then returns the clock's time, still
  // reports true, and writes the clock's fields over the stored ones.
  ASSERT_TRUE(RegistrySetInt(kRoot, "T", "last.month", 13));
  EXPECT_TRUE(RegistryGetDateTime(kRoot, "T", "last", &dt));
  EXPECT_EQ(2026, dt.year);
  EXPECT_EQ(3, dt.month);
  EXPECT_EQ(7, dt.second);
  EXPECT_EQ(250, dt.millisecond);
  int stored = 0;
  ASSERT_TRUE(RegistryGetInt(kRoot, "T", "last.year", &stored));
  EXPECT_EQ(2026, stored);
  ASSERT_TRUE(RegistryGetInt(kRoot, "T", "last.minute", &stored));
  EXPECT_EQ(6, stored);
}

TEST_F(RegistryTest, KeySectionsTestAndDelete) {
  ASSERT_TRUE(RegistrySetInt(kRoot, "A", "x", 1));
  ASSERT_TRUE(RegistrySetInt(kRoot, "B", "y", 2));
  EXPECT_TRUE(RegistryKeyExists("Software\\VANTREL\\A"));
  EXPECT_TRUE(RegistryDeleteKey("Software\\VANTREL\\A"));
  EXPECT_FALSE(RegistryKeyExists("Software\\VANTREL\\A"));
  EXPECT_EQ("[Software\\VANTREL\\B]\ny=2\n", Store());
}

}  // namespace
