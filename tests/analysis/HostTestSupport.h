// Helpers of the analyzer host tests: a host on a temporary root with its package folders, masks that fit
// a 320 x 176 analysis, and whole-file reads and writes of the data folder.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

#include "MaskTestSupport.h"
#include "TempRoot.h"
#include "analysis/host/ImageProc.h"
#include "foundation/PackagePaths.h"

constexpr const char* kHostDevice = "00408C123456";
constexpr int kHostWidth = 320;
constexpr int kHostHeight = 176;

// A road lane whose outline gives a grid under the standard geometry (rows 300 down to 120).
inline std::string RoadLaneXml(int laneId, int leftCol = 120, const std::string& type = "LANE") {
  return "<Lane LaneId=\"" + std::to_string(laneId) + "\" LaneType=\"" + type + "\"><Segments>" +
         SegmentXml(300, leftCol, 300, leftCol + 80) + SegmentXml(210, leftCol + 10, 210, leftCol + 70) +
         SegmentXml(120, leftCol + 20, 120, leftCol + 60) + "</Segments></Lane>";
}

// A client mask named `name` drawn on a frame of the given size.
inline std::string HostMaskXml(const std::string& name, const std::string& lanes = RoadLaneXml(1),
                               int frameWidth = 2 * kHostWidth, int frameHeight = 2 * kHostHeight) {
  return "<Mask><Global ImgWidth=\"" + std::to_string(frameWidth) + "\" ImgHeight=\"" + std::to_string(frameHeight) +
         "\" MaskName=\"" + name + "\"/>" + GeometryXml() + "<Lanes>" + lanes + "</Lanes></Mask>";
}

inline bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}
inline std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline void WriteFileText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A host of a 320 x 176 analysis whose local data folder lies in a temporary root.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpPackageDirs("curbwarden", kHostDevice);
    folder_ = GetLocalDataDir();
    ASSERT_EQ(0u, folder_.find(root_.Path() + "/")) << "the data folder must lie in the temporary root";
    MakeDirs(folder_.c_str());
    host_.Init(kHostDevice, 0, 10, kHostWidth, kHostHeight);
  }
  std::string Path(const std::string& name) const { return folder_ + "/" + name; }
  // "Global" "MaskName" of a tree, "" when missing.
  static std::string MaskNameOf(IXML_Node* tree) {
    IXML_Node* global = tree ? tree->GetChildByName("Global") : nullptr;
    const char* name = global ? global->GetAttributeStringRef("MaskName") : nullptr;
    return name ? name : "";
  }
  static std::string ErrorOf(IXML_Node* tree) {
    IXML_Node* global = tree ? tree->GetChildByName("Global") : nullptr;
    const char* error = global ? global->GetAttributeStringRef("Error") : nullptr;
    return error ? error : "";
  }

  TempRoot root_;
  std::string folder_;
  ImageProc host_;
};
