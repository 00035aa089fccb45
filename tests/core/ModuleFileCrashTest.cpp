/*
 * Rewrites one parameter of a module file while the crash harness interrupts the work, then checks
 * that the file left behind is complete. Both parameters must survive, and the long value must
 * belong to a single version.
 */
#include <gtest/gtest.h>

#include <string>

#include "ConfigFixture.h"
#include "CrashHarness.h"

namespace {

class ModuleFileCrashTest : public ConfigFixture {};

// The ViewArea of a version: long enough that a cut file shows, one letter repeated, then the round.
std::string Version(int round) { return std::string(2000, static_cast<char>('a' + round % 26)) + std::to_string(round); }

}  // namespace

TEST_F(ModuleFileCrashTest, ModuleFileKilledAtEveryStepIsOldOrNew) {
  Write(ModulePath("image"), "<Pars Module=\"image\"><Par Var=\"ViewArea\" Val=\"" + Version(0) +
                                 "\" Type=\"String\" /><Par Var=\"Keep\" Val=\"present\" /></Pars>");
  CrashCase c;
  c.folder = GetConfigDir();
  c.stored = {"image.xml"};
  c.rewrite = [](int round) { ConfigModule::SetStringParamInFile("image", "ViewArea", Version(round).c_str()); };
  const std::string path = ModulePath("image");
  c.check = [path]() -> ::testing::AssertionResult {
    std::unique_ptr<IXML_Node, int (*)(IXML_Node*)> node(ConfigModule::LoadFile("image"), DeleteXMLNode);
    if (!node || node->GetNbChilds() != 2) return ::testing::AssertionFailure() << "not a complete module file";
    const std::string value = node->GetChild(0)->GetAttributeStringRef("Val");
    // A whole value is 2000 equal letters followed by the round number, so round 27 gives 2000
    // times b and then 27. The first differing character must sit at index 2000; earlier means two
    // versions were mixed. Testing the size first keeps value[0] off an empty string.
    if (value.size() < 2001 || value.find_first_not_of(value[0]) != 2000)
      return ::testing::AssertionFailure() << "a mixed value of " << value.size() << " characters";
    return ::testing::AssertionSuccess();
  };
  EXPECT_TRUE(RunCrashCase(c, 1, 20));
}
