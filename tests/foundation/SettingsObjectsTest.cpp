/*
 * Checks the settings objects that sit on top of the registry store. The usual path is to put
 * values in the store, load an object, compare its accessors, and then look at the store again for
 * defaults, clamped values or saved changes. The tests share one fixture under several alias
 * names, so each gets its own empty store. Order matters where a default depends on another entry,
 * as the relay module count does on the product name.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "FileContents.h"
#include "TempRoot.h"
#include "foundation/CApiSettings.h"
#include "foundation/CDiskSettings.h"
#include "foundation/CLanguageSettings.h"
#include "foundation/CProductInfo.h"
#include "foundation/CRelayBoardSettings.h"
#include "foundation/CSystemDebug.h"
#include "foundation/Registry.h"

namespace {

const char kRoot[] = "Software\\VANTREL";

class SettingsStoreFixture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, mkdir(root_("/usr").c_str(), 0755)); }
  std::string Store() const { return ReadAll(root_("/usr/VantrelRegistry")); }
  TempRoot root_;
};

using CSystemDebugTest = SettingsStoreFixture;

TEST_F(CSystemDebugTest, EmptyStoreGetsBothFlagsAsNo) {
  CSystemDebug debug;
  EXPECT_FALSE(debug.IsSystemDebug());
  EXPECT_FALSE(debug.IsDisplayWindows());
  EXPECT_EQ("[Software\\VANTREL\\SYSTEM\\debug]\nsystemDebug=no\ndisplayWindows=no\n", Store());

  EXPECT_FALSE(debug.SetSystemDebug(false)) << "unchanged: returns the flag";
  EXPECT_TRUE(debug.SetSystemDebug(true));
  // A new object reads the store again, so this shows that the setter wrote the flag there and did
  // not just change its own object.
  EXPECT_TRUE(CSystemDebug().IsSystemDebug());
}

using CProductInfoTest = SettingsStoreFixture;

TEST_F(CProductInfoTest, PredicatesIgnoreCase) {
  CProductInfo empty;
  EXPECT_STREQ("", empty.GetProduct());
  EXPECT_FALSE(empty.IsTarnovex());
  EXPECT_EQ("", Store()) << "nothing written";
  ASSERT_TRUE(RegistrySetString(kRoot, "SYSTEM", "product", "TARNOVEX"));
  ASSERT_TRUE(RegistrySetString(kRoot, "SYSTEM", "localization", "localserver"));
  // Built only after the store is filled, because the object above was created from an empty one.
  CProductInfo info;
  EXPECT_TRUE(info.IsTarnovex());
  EXPECT_FALSE(info.IsSelvorn());
  EXPECT_TRUE(info.IsLocalServer());
  EXPECT_FALSE(info.IsAnalyserServer());
}

using CLanguageSettingsTest = SettingsStoreFixture;

TEST_F(CLanguageSettingsTest, NamesComparedExactly) {
  // Matching is by exact case: GERMAN gives 5, while german matches no name and falls back to 1,
  // as the empty text does.
  struct {
    const char* stored;
    int code;
  } const cases[] = {{"german", 1}, {"GERMAN", 5}, {"FRENCH", 0}, {"CHINESE_TAIWAN", 9}, {"", 1}};
  CLanguageSettings language;
  for (const auto& c : cases) {
    ASSERT_TRUE(RegistrySetString(kRoot, "SYSTEM", "language", c.stored));
    int code = -1;
    EXPECT_EQ(c.code, language.Load(&code)) << c.stored;
    EXPECT_EQ(c.code, code);
  }
  EXPECT_TRUE(language.Save(7));
  // The code is also the return value, so the output pointer may be null.
  EXPECT_EQ(7, language.Load(nullptr));
  EXPECT_FALSE(language.Save(10));
  EXPECT_FALSE(language.Save(-1));
}

using CDiskSettingsTest = SettingsStoreFixture;

TEST_F(CDiskSettingsTest, DefaultsBoundsAndSetters) {
  // 20000 is above the upper bound, so loading brings it down to 10000 and stores that.
  ASSERT_TRUE(RegistrySetInt(kRoot, "SYSTEM\\compression", "PurgeDiskSpaceInMb", 20000));
  CDiskSettings disk;
  EXPECT_TRUE(disk.Load());
  EXPECT_EQ(2000, disk.GetCriticalDiskSpaceInMb());
  EXPECT_EQ(10000, disk.GetPurgeDiskSpaceInMb());
  EXPECT_EQ(7, disk.GetNbDayStorageFor24H());
  // The entry that already existed keeps its place and gets the clamped value; the two missing
  // ones are appended with their defaults.
  EXPECT_EQ(
      "[Software\\VANTREL\\SYSTEM\\compression]\nPurgeDiskSpaceInMb=10000\nCriticalDiskSpaceInMb=2000\n"
      "NbDayStorageFor24H=7\n",
      Store());
  for (int bad : {10001, -1}) EXPECT_FALSE(disk.SetNbDayStorageFor24H(bad)) << bad;
  // Both ends of the range are accepted. The last value set, 10000, is the one that Save writes
  // and the second object reads.
  for (int good : {0, 10000}) EXPECT_TRUE(disk.SetNbDayStorageFor24H(good)) << good;
  EXPECT_TRUE(disk.Save());
  CDiskSettings reread;
  reread.Load();
  EXPECT_EQ(10000, reread.GetNbDayStorageFor24H());
}

using CRelayBoardSettingsTest = SettingsStoreFixture;

TEST_F(CRelayBoardSettingsTest, BoardTypeAndAdamParameters) {
  CRelayBoardSettings relays;
  char type[8] = "";
  relays.LoadBoardType(type, sizeof type);
  EXPECT_STREQ("None", type);
  EXPECT_FALSE(CRelayBoardSettings::IsBoardPresent(type));
  EXPECT_TRUE(CRelayBoardSettings::IsAdamBoard("ADAM"));
  EXPECT_TRUE(CRelayBoardSettings::BoardTypeName(type, sizeof type, 2));
  EXPECT_STREQ("Simulat", type) << "bounded by the buffer";
  EXPECT_FALSE(CRelayBoardSettings::BoardTypeName(type, sizeof type, 3));

  // Must be stored before the parameters are loaded, since the default number of modules depends
  // on the product.
  ASSERT_TRUE(RegistrySetString(kRoot, "SYSTEM", "product", "selvorn"));
  EXPECT_TRUE(relays.LoadAdamParams());
  EXPECT_EQ(0, relays.GetNbModules()) << "Selvorn has no module by default";
  EXPECT_EQ(9600, relays.GetBaudRate());
  EXPECT_STREQ("Adam-4055", relays.GetModuleName());
  relays.SetComm(2);
  EXPECT_FALSE(relays.SetTimeOutError(3601));
  EXPECT_TRUE(relays.SaveAdamParams());
  // Starts as true so that the false below can only come from the stored entry.
  bool converter = true;
  EXPECT_TRUE(RegistryGetBool(kRoot, "Relays\\AdamParams", "UseRs232Converter", &converter));
  EXPECT_FALSE(converter);
}

using CApiSettingsTest = SettingsStoreFixture;

TEST_F(CApiSettingsTest, CameraAndServerLists) {
  // Only camera1 is stored. Slots 0 and 2 take index + 1 as identifier, that is 1 and 3, which is
  // why IndexOf(3) gives 2.
  ASSERT_TRUE(RegistrySetInt(kRoot, "API\\CONFIGURATION", "nbCamera", 3));
  ASSERT_TRUE(RegistrySetInt(kRoot, "API\\CONFIGURATION", "camera1", 100000));
  CCameraList cameras;
  EXPECT_TRUE(cameras.Load());
  EXPECT_EQ(3, cameras.GetNbCamera());
  EXPECT_EQ(1, cameras.IdentifierAt(0));
  EXPECT_EQ(100000, cameras.IdentifierAt(1)) << "the top identifier is kept in the index table only";
  EXPECT_EQ(2, cameras.IndexOf(3));
  // The lookup by identifier does not find 100000 although slot 1 holds it; a negative identifier
  // gives kNoSlot as well.
  EXPECT_EQ(CCameraList::kNoSlot, cameras.IndexOf(100000));
  EXPECT_EQ(CCameraList::kNoSlot, cameras.IndexOf(-5));

  // 999 is clamped to 256 servers, so 255 is the last valid index and 256 yields null.
  ASSERT_TRUE(RegistrySetInt(kRoot, "API\\CONFIGSERVEURS", "nbServers", 999));
  CApiSettings api;
  EXPECT_TRUE(api.Load());
  EXPECT_EQ(256, api.Servers().GetNbServers());
  ASSERT_NE(nullptr, api.Servers().GetServer(255));
  EXPECT_EQ(256, api.Servers().GetServer(255)->id) << "a missing entry takes index + 1 as stored default";
  EXPECT_EQ("nameServer3", api.Servers().GetServer(3)->name);
  EXPECT_EQ(nullptr, api.Servers().GetServer(256));
  EXPECT_EQ(120, api.GetStatusErrSec());
  EXPECT_TRUE(api.GetAutoMsgRequest());
  EXPECT_FALSE(api.GetDisplayTimings());
}

}  // namespace
