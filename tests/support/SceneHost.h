// The synthetic stop scene as the analysis instance meets it in scenario tests: the scene read from
// tests/fixtures/scenes, its mask as the active and validated mask, and camera type 0 (the 60 s learning
// period the scenes are drawn for) in the detection tuning of the device's local data folder.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "foundation/FileOps.h"
#include "foundation/PackagePaths.h"
#include "scenegen/SceneDescription.h"
#include "scenegen/SceneMask.h"

// The text of tests/fixtures/scenes/<name>; empty when it cannot be read.
inline std::string ReadSceneFixture(const std::string& fixtures, const std::string& name) {
  std::ifstream in(fixtures + "/scenes/" + name);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes the scene's mask and the tuning under the package folders of deviceName (SetUpPackageDirs first).
inline void InstallSceneMask(const SceneDescription& scene, const std::string& deviceName) {
  const std::string folder = GetLocalDataDir();
  CreateDirectoryPath(folder.c_str());
  const std::string mask = SceneMask(scene).Text();
  std::ofstream(folder + "/masque.xml") << mask;
  std::ofstream(folder + "/masque.ok.xml") << mask;
  std::ofstream(folder + "/" + deviceName + "_IP_Parking.xml")
      << "<Pars Module=\"IP_Parking\" SubType=\"ImageProcessing\">"
         "<Par Var=\"CameraType\" Val=\"0\" Type=\"Int\" Min=\"0\" Max=\"4\"/></Pars>";
}
