// A fixture for the configuration tests: a temporary root with the package folders, a manual clock, the
// process-wide settings back at their start values, and helpers to read, write and change module files.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "TempRoot.h"
#include "core/CommunicationSettings.h"
#include "core/ConfigManager.h"
#include "core/FailsafeManager.h"
#include "core/RuntimeSettings.h"
#include "foundation/CXml.h"
#include "foundation/FileOps.h"
#include "foundation/IXML_Node.h"
#include "foundation/Logger.h"
#include "foundation/ManualTimeSource.h"
#include "foundation/PackagePaths.h"

class ConfigFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpPackageDirs("curbwarden", "00408CAABBCC");
    for (const char* dir : {GetConfigDir(), GetTempDir(), GetBinDir()}) MakeDirs(dir);
    ResetLiveValues();
  }
  void TearDown() override { ResetLiveValues(); }

  static void ResetLiveValues() {
    CommunicationSettings::Global().Reset();
    RuntimeSettings::Global().Reset();
    Logger::GetInstance()->SetVerbosity(1);
    Logger::GetInstance()->SetMaxSize(10, 10);
    FailsafeManager::GetInstance()->SetLowFpsThreshold(FailsafeManager::GetInstance()->GetDefaultLowFpsThreshold());
  }

  // A manager loaded as at start, over the files of the temporary root, with every module file saved.
  static std::unique_ptr<ConfigManager> Started() {
    auto manager = std::make_unique<ConfigManager>();
    manager->ReloadAll();
    manager->SaveAll();
    return manager;
  }

  std::string ConfigPath(const std::string& name) const { return std::string(GetConfigDir()) + "/" + name; }
  std::string ModulePath(const std::string& module) const { return ConfigPath(module + ".xml"); }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }

  // The Val of a Var in a module file, "<none>" when the file or the Par is missing.
  std::string FileValue(const std::string& module, const std::string& var) const {
    std::unique_ptr<IXML_Node, int (*)(IXML_Node*)> node(ConfigModule::LoadFile(module.c_str()), DeleteXMLNode);
    if (!node) return "<none>";
    for (int k = 0; k < node->GetNbChilds(); ++k) {
      IXML_Node* par = node->GetChild(k);
      const char* name = par->GetAttributeStringRef("Var");
      if (name && var == name) {
        const char* val = par->GetAttributeStringRef("Val");
        return val ? val : "";
      }
    }
    return "<none>";
  }

  // Applies a "Config" text; -1 when it does not parse.
  static int Apply(ConfigManager& manager, const std::string& text) {
    std::unique_ptr<IXML_Node, int (*)(IXML_Node*)> node(ImportXMLNode(text.c_str()), DeleteXMLNode);
    if (!node) return -1;
    return manager.ApplyConfigXml(node.get());
  }
  // One "Pars" with one Par.
  static std::string OnePar(const std::string& module, const std::string& var, const std::string& type,
                            const std::string& val) {
    return "<Config><Pars Module=\"" + module + "\"><Par Var=\"" + var + "\" Type=\"" + type + "\" Val=\"" + val +
           "\" /></Pars></Config>";
  }

  TempRoot root_;
  ManualTimeSource clock_;
  ScopedClock scopedClock_{&clock_};
};
