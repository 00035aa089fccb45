/*
 * Pins down the answers of the module list and the module wrapper when nothing is loaded: the list
 * counts no modules, the wrapper's calls return 0 except GetName, and freeing a list returns 1.
 */
#include "analysis/parking/ICTi.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "TempRoot.h"
#include "analysis/parking/ICTiList.h"
#include "foundation/CBasicPath.h"
#include "foundation/FileOps.h"

// No library is ever loaded here, so even a folder full of module files gives an empty list.
TEST(ICTiList, StaysEmptyWhateverTheBinFolderHolds) {
  TempRoot root;
  std::string binDir;
  {
    CBasicPath* made = nullptr;
    CBasicPath folders(&made);
    binDir = folders.GetBinDir();
  }
  CreateDirectoryPath(binDir.c_str());
  // The bin folder gets two names ending in .so and one other, so the empty list below is not due
  // to an empty folder.
  for (const char* name : {"IP_Parking.so", "IP_Other.so", "notes.txt"}) std::ofstream(binDir + "/" + name) << "x";

  ICTiList* list = CreateTiList();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetNbModules(), 0);
  EXPECT_EQ(list->GetModule(0), nullptr);
  EXPECT_EQ(list->GetModule(-1), nullptr);
  EXPECT_EQ(FreeTiList(list), 1);
  EXPECT_EQ(FreeTiList(nullptr), 1);
}

TEST(ICTi, UnloadedWrapperAnswersZeroEverywhere) {
  TempRoot root;
  ICTi module(root.Path().c_str(), "IP_Parking.so");
  int handle = 0;
  char name[ICTi::kNameLength];
  // A non-empty start makes sure that the empty name checked below was written by GetName.
  name[0] = 'x';
  EXPECT_EQ(module.GetName(name), 1);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(module.IsLoaded(), 0);
  EXPECT_EQ(module.Open(&handle, nullptr), 0);
  EXPECT_EQ(module.Close(&handle), 0);
  EXPECT_EQ(module.Process(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(module.GetDebug(&handle, nullptr), 0);
  EXPECT_EQ(module.GetConfig(&handle, nullptr), 0);
  EXPECT_EQ(module.SetConfig(&handle, nullptr), 0);
  EXPECT_EQ(module.GetMeasures(&handle, nullptr), 0);
}
