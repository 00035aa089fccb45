// The camera layer's stored files killed at every step of their writes: a preset's location file is one whole
// version with at most one temporary beside it, and the timer images are whole files, those a kill left out
// written by the next start.
#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CrashHarness.h"
#include "TempRoot.h"
#include "camera/OverlayImages.h"
#include "camera/PTZPreset.h"
#include "foundation/CXml.h"
#include "foundation/FileOps.h"
#include "foundation/IXML_Node.h"
#include "foundation/PackagePaths.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(CameraFilesCrash, APresetLocationFileIsOneWholeVersionWithOneTemporaryAtMost) {
  TempRoot root;
  SetUpPackageDirs("curbwarden", "00408CAABBCC");
  ASSERT_TRUE(MakeDirs(GetTempDir()));
  PTZPreset preset;
  preset.number = 3;
  preset.name = "Gate A";
  auto place = [](PTZPreset* p, int round) {
    PTZLocation location;
    location.hasPan = location.hasTilt = location.hasZoom = true;
    location.pan = static_cast<float>(round % 180);
    location.tilt = -4.0f;
    location.zoom = 1200.0f;
    p->SetLocation(location);
  };
  place(&preset, 0);
  ASSERT_TRUE(preset.SaveFile(true));
  const std::string file = std::string(GetTempDir()) + "/PtzPreset3.xml";

  CrashCase c;
  c.folder = GetTempDir();
  c.stored = {"PtzPreset3.xml"};
  c.rewrite = [preset, place](int round) mutable {
    place(&preset, round);
    preset.SaveFile(true);
  };
  c.check = [file]() -> ::testing::AssertionResult {
    const std::string text = ReadAll(file);
    std::unique_ptr<IXML_Node, int (*)(IXML_Node*)> node(ImportXMLNode(text.c_str()), DeleteXMLNode);
    if (!node || std::string(node->GetNameRef()) != "PtzPreset" || node->GetNbChilds() != 1) {
      return ::testing::AssertionFailure() << "not a whole location file: " << text;
    }
    return ::testing::AssertionSuccess();
  };
  EXPECT_TRUE(RunCrashCase(c, 1, 16));
}

TEST(CameraFilesCrash, TimerImagesAreWholeAndThoseAKillLeftOutComeNextTime) {
  TempRoot root;
  const std::string folder = root("/Resources");
  ASSERT_TRUE(MakeDirs(folder.c_str()));
  // The size of each image file as a complete write leaves it.
  std::vector<std::string> names;
  std::map<std::string, off_t> sizes;
  {
    TempRoot reference;
    const std::string whole = reference("/Resources");
    ASSERT_TRUE(MakeDirs(whole.c_str()));
    ASSERT_TRUE(OverlayImages::WriteDefaults(whole));
    OverlayImages images;
    ASSERT_EQ(images.Load(whole), OverlayImages::kImageCount);
    DIR* dir = opendir(whole.c_str());
    ASSERT_NE(dir, nullptr);
    while (struct dirent* entry = readdir(dir)) {
      struct stat info;
      if (entry->d_name[0] == '.' || stat((whole + "/" + entry->d_name).c_str(), &info) != 0) continue;
      names.push_back(entry->d_name);
      sizes[entry->d_name] = info.st_size;
    }
    closedir(dir);
  }
  ASSERT_EQ(names.size(), static_cast<size_t>(OverlayImages::kImageCount));

  CrashCase c;
  c.folder = folder;
  c.stored = names;
  // Each round starts from an empty folder, so that every kill lands inside a first write.
  c.rewrite = [folder](int) {
    RemoveDirectoryContents(folder.c_str());
    OverlayImages::WriteDefaults(folder);
  };
  c.check = [folder, sizes]() -> ::testing::AssertionResult {
    for (const auto& entry : sizes) {
      struct stat info;
      if (stat((folder + "/" + entry.first).c_str(), &info) == 0 && info.st_size != entry.second) {
        return ::testing::AssertionFailure() << entry.first << " holds " << info.st_size << " of " << entry.second
                                             << " bytes";
      }
    }
    return ::testing::AssertionSuccess();
  };
  EXPECT_TRUE(RunCrashCase(c, 1, 40));

  // The next write completes the set from what the last kill left, keeping the files already there.
  ASSERT_TRUE(OverlayImages::WriteDefaults(folder));
  OverlayImages images;
  EXPECT_EQ(images.Load(folder), OverlayImages::kImageCount);
}

}  // namespace
