/*
 * Owns the configuration modules and moves their values between module files, XML trees and the
 * live objects. ReloadAll first folds older files into the module files, then loads the modules;
 * ApplyConfigXml goes the other way, from a received tree through each module's checks and setters
 * to its saved file. Much of the work holds the recursive ConfigMutex(), because these methods
 * call each other and a module may call back into the manager while loading. Two small files in
 * the temporary folder keep the last update time and the start of a raised log level beyond the
 * life of the process.
 */
#include "core/ConfigManager.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "core/CfgFile.h"
#include "core/CommunicationConfigModules.h"
#include "core/CommunicationSettings.h"
#include "core/ConfigProfile.h"
#include "core/ConfigPar.h"
#include "core/SystemConfigModules.h"
#include "foundation/CXml.h"
#include "foundation/Env.h"
#include "foundation/FileOps.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"
#include "foundation/Logger.h"
#include "foundation/PackagePaths.h"

namespace {

const char kLogModule[] = "ConfigurationManager";
const char kUpdateTimeFile[] = "lastconfigupdatetime";
const char kLogLevelTimeFile[] = "lastloglevelchangetime";

// False for an empty path, a file that does not open or text that is no number; *value is then
// left alone.
bool ReadTimeFile(const std::string& path, long* value) {
  FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "r");
  if (!file) return false;
  long v = 0;
  bool read = std::fscanf(file, "%ld", &v) == 1;
  std::fclose(file);
  if (read) *value = v;
  return read;
}

void WriteTimeFile(const std::string& path, long value) {
  if (path.empty()) return;
  char text[32];
  int length = std::snprintf(text, sizeof text, "%ld", value);
  ReplaceFileContents(path.c_str(), text, static_cast<size_t>(length), ".temp");
}

void DeleteTimeFile(const std::string& path) {
  // The flush only when a file went: every start comes here with none.
  if (!path.empty() && DeleteFile(path.c_str()) == 0) sync();
}

}  // namespace

ConfigManager* ConfigManager::GetInstance() {
  static ConfigManager* manager = new ConfigManager();  // never destroyed: used until the process ends
  return manager;
}

ConfigManager::ConfigManager() : lastConfigUpdateTime_(Now()) {
  CommunicationSettings& comm = CommunicationSettings::Global();
  // The order here is the index order that GetModule, loading and GetConfigXml follow. The static
  // in GetInstance is still being built at this point, so module constructors must not call
  // GetInstance.
  modules_.push_back(std::make_unique<ConfigModuleFailsafe>(targets_));
  modules_.push_back(std::make_unique<ConfigModuleImage>(targets_));
  modules_.push_back(std::make_unique<ConfigModuleWatchdog>(targets_));
  modules_.push_back(std::make_unique<ConfigModuleCommunication>(comm, targets_));
  modules_.push_back(std::make_unique<ConfigModuleLog>(*this));
  modules_.push_back(std::make_unique<ConfigModuleStream>());
  modules_.push_back(std::make_unique<ConfigModulePTZ>(targets_));
  modules_.push_back(std::make_unique<ConfigModuleAXEvent>(targets_));
  modules_.push_back(std::make_unique<ConfigModuleDataPush>(*this, targets_));
  modules_.push_back(std::make_unique<ConfigModuleBackUp>(targets_));
  modules_.push_back(std::make_unique<ConfigModuleTriggers>(targets_));
  modules_.push_back(std::make_unique<ConfigModuleIncident>(targets_));
}

ConfigManager::~ConfigManager() = default;

long ConfigManager::Now() { return static_cast<long>(Env::Clock().RealtimeNs() / 1000000000LL); }

std::string ConfigManager::TempFilePath(const char* name) const {
  const char* dir = GetTempDir();
  return dir ? std::string(dir) + "/" + name : std::string();
}

// The mutex has to be recursive here: OnLoaded of "datapush" calls this while LoadAll already
// holds the lock.
void ConfigManager::AddModule(std::unique_ptr<ConfigModule> module) {
  std::lock_guard<std::recursive_mutex> lock(ConfigMutex());
  if (module) modules_.push_back(std::move(module));
}

int ConfigManager::GetModuleCount() {
  std::lock_guard<std::recursive_mutex> lock(ConfigMutex());
  return static_cast<int>(modules_.size());
}

// Null past the end is what stops the loops over k. The pointer stays valid when modules are
// added, because a growing vector moves only the unique_ptrs.
ConfigModule* ConfigManager::GetModule(int index) {
  std::lock_guard<std::recursive_mutex> lock(ConfigMutex());
  if (index < 0 || index >= static_cast<int>(modules_.size())) return nullptr;
  return modules_[static_cast<size_t>(index)].get();
}

ConfigModule* ConfigManager::FindModule(const char* name) {
  if (!name) return nullptr;
  for (int k = 0; ConfigModule* module = GetModule(k); ++k) {
    if (module->GetName() == name) return module;
  }
  return nullptr;
}

std::vector<std::string> ConfigManager::GetModuleNames() {
  std::vector<std::string> names;
  for (int k = 0; ConfigModule* module = GetModule(k); ++k) names.push_back(module->GetName());
  return names;
}

std::vector<std::pair<std::string, std::string>> ConfigManager::GetModuleFiles() {
  std::vector<std::pair<std::string, std::string>> files;
  const char* folder = GetConfigDir();
  for (const std::string& name : GetModuleNames()) files.emplace_back(name + ".xml", folder ? folder : "");
  return files;
}

// The order matters: the imports carry older values into the module files, so they must run before
// LoadAll reads those, and the log level is judged once it has been loaded. The result only tells
// whether the update time file could be read, not whether the modules loaded.
bool ConfigManager::ReloadAll() {
  ImportLegacyConfig();
  ImportCfgFiles();
  LoadAll();
  OnLogLevelChanged();
  return ReadLastConfigUpdateTime();
}

void ConfigManager::ImportLegacyConfig() {
  const char* bin = GetBinDir();
  if (!bin) return;
  const std::string path = std::string(bin) + "/config";
  CfgFile legacy;
  // The path has to be absolute, otherwise GetPath would add the configuration folder and ".cfg".
  // Without the file, as after an earlier import, there is nothing to do.
  if (!legacy.Open(path.c_str())) return;
  std::vector<std::pair<std::string, std::string>> entries;
  while (legacy.ReadNext()) entries.emplace_back(legacy.Key(), legacy.Value());
  legacy.Close();
  std::lock_guard<std::recursive_mutex> lock(ConfigMutex());
  // Each module file is read and saved once for all entries, not once per entry: the cost stays that of the
  // entries, whatever their number.
  for (int k = 0; ConfigModule* module = GetModule(k); ++k) {
    const std::string& name = module->GetName();
    std::unique_ptr<IXML_Node, int (*)(IXML_Node*)> node(ConfigModule::LoadFile(name.c_str()), DeleteXMLNode);
    if (!node) continue;
    bool changed = false;
    // One entry may change several modules, since each module is tried against the full list; a
    // file is saved only when at least one value changed.
    for (const auto& entry : entries) {
      if (SetParValString(node.get(), entry.first.c_str(), entry.second.c_str()) == kParChanged) changed = true;
    }
    if (changed) ConfigModule::SaveModuleFile(name.c_str(), node.get());
  }
  // The rename is what makes this a one-time import: while the file keeps its name, the next call
  // finds it again.
  const std::string moved = path + ".bak";
  if (!RenameFile(path.c_str(), moved.c_str())) {
    LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeError, 0, "Failed to move %s to %s", path.c_str(),
             moved.c_str());
  }
  sync();
}

void ConfigManager::ImportCfgFiles() {
  // Before the first load the channel modules do not exist yet; OnLoaded imports their files
  // itself.
  for (int k = 0; ConfigModule* module = GetModule(k); ++k) module->ImportCfgFile();
}

void ConfigManager::LoadAll() {
  std::lock_guard<std::recursive_mutex> lock(ConfigMutex());
  // By index: loading "datapush" appends the channel modules, which are then loaded again in turn.
  for (int k = 0; ConfigModule* module = GetModule(k); ++k) module->Load();
}

void ConfigManager::SaveAll() {
  std::lock_guard<std::recursive_mutex> lock(ConfigMutex());
  for (int k = 0; ConfigModule* module = GetModule(k); ++k) {
    IXML_Node* node = module->ToXml(true);
    if (node) module->SaveAndFree(node);
  }
}

IXML_Node* ConfigManager::GetConfigXml(bool all) {
  std::lock_guard<std::recursive_mutex> lock(ConfigMutex());
  IXML_Node* config = CreateXMLNode("Config", nullptr);
  if (!config) return nullptr;
  for (int k = 0; ConfigModule* module = GetModule(k); ++k) {
    IXML_Node* node = module->ToXml(all);
    if (node) config->AddChild(node);
  }
  return config;
}

// Returns 1 when a changed module needs a new start and 0 otherwise; the number of changes goes
// only to the log. With 3 changes in one module and 0 in another, the log shows 3. Children that
// name no known module are passed over.
int ConfigManager::ApplyConfigXml(IXML_Node* config) {
  std::lock_guard<std::recursive_mutex> lock(ConfigMutex());
  int total = 0;
  int restart = 0;
  for (int k = 0; config && k < config->GetNbChilds(); ++k) {
    IXML_Node* child = config->GetChild(k);
    ConfigModule* module = FindModule(child->GetAttributeStringRef("Module"));
    if (!module) continue;
    int n = ApplyModuleXml(child, module);
    total += n;
    if (n > 0 && module->IsRestartNeeded()) restart = 1;
  }
  LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeEvent, 633, "Number of parameters updated: [%d]", total);
  if (total > 0) TouchLastConfigUpdateTime();
  return restart;
}

int ConfigManager::ApplyModuleXml(IXML_Node* received, ConfigModule* module) {
  if (!received || !module) return 0;
  std::lock_guard<std::recursive_mutex> lock(ConfigMutex());
  // The module's values are put into a fresh node first, so the saved file holds its other
  // parameters too and not just the received ones.
  IXML_Node* node = module->ToXml(true);
  if (!node) return 0;
  int changed = 0;
  for (int k = 0; k < received->GetNbChilds(); ++k) {
    IXML_Node* par = received->GetChild(k);
    if (ApplyParValue(module, node, par) == 1) {
      // ApplyParValue has already changed the Par in node; SetFromXml then carries it to the live
      // setting.
      module->SetFromXml(node, par);
      ++changed;
    }
  }
  // ApplyChanges runs once, after the last value; false from it skips the save, and a failure of
  // either turns the count into 0.
  if (changed > 0 && !(module->ApplyChanges(node) && module->SaveFile(node))) changed = 0;
  DeleteXMLNode(node);
  return changed;
}

// Gives 1 only when the value really changed. An unknown Var, a missing type, a refused value and
// an equal value give 0, and the caller then leaves the live setting alone.
int ConfigManager::ApplyParValue(ConfigModule* module, IXML_Node* node, IXML_Node* received) {
  const char* type = received ? received->GetAttributeStringRef("Type") : nullptr;
  const char* var = received ? received->GetAttributeStringRef("Var") : nullptr;
  IXML_Node* par = FindPar(node, var);
  if (!type || !par) return 0;
  const char* value = received->GetAttributeStringRef("Val");
  // The check gets the name from the module's own Par, not from the received one; a refusal here
  // keeps UpdateParFromText from running.
  std::string refusal = module ? module->CheckValue(par->GetAttributeStringRef("Var"), value) : std::string();
  int result = kParRefused;
  if (refusal.empty()) result = UpdateParFromText(par, type, value, &refusal);
  if (result == kParRefused) {
    LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeError, 0, "Module %s: %s=%s refused: %s",
             module ? module->GetName().c_str() : "", var, value ? value : "", refusal.c_str());
    return 0;
  }
  return result == kParChanged ? 1 : 0;
}

void ConfigManager::DeleteModuleFiles(bool all) {
  std::lock_guard<std::recursive_mutex> lock(ConfigMutex());
  for (int k = 0; ConfigModule* module = GetModule(k); ++k) {
    if (!all && module->GetName() == "network") continue;
    DeleteFile(module->GetFilePath().c_str());
  }
}

void ConfigManager::SetLogLevelResetHours(int hours) {
  logLevelResetHours_.store(hours);
  logLevelChangeTime_.store(Now());
}

void ConfigManager::OnLogLevelChanged() {
  const std::string path = TempFilePath(kLogLevelTimeFile);
  // Levels below 2 need no countdown, and -1 stands for none.
  if (Logger::GetInstance()->GetVerbosity() < 2) {
    logLevelChangeTime_.store(-1);
    DeleteTimeFile(path);
    return;
  }
  long start = -1;
  // A start time already in the file is kept, so restarting the process does not lengthen the stay
  // at a raised level.
  if (!ReadTimeFile(path, &start) || start == -1) {
    start = Now();
    WriteTimeFile(path, start);
  }
  logLevelChangeTime_.store(start);
}

int ConfigManager::CheckLogLevelExpiry() {
  std::lock_guard<std::recursive_mutex> lock(ConfigMutex());
  long start = logLevelChangeTime_.load();
  if (Logger::GetInstance()->GetVerbosity() <= 1 || start == -1) return 0;
  // With a start of 1000 and 2 hours, nothing happens before 1000 + 2 * 3600 = 8200.
  if (Now() < start + static_cast<long>(logLevelResetHours_.load()) * 3600) return 0;
  Logger::GetInstance()->SetVerbosity(1);
  // The file is changed as well, or the next load would bring the raised level back.
  ConfigModule::SetIntParamInFile("log", "logLevel", 1);
  ClearLogLevelChangeTime();
  return 1;
}

void ConfigManager::ClearLogLevelChangeTime() {
  logLevelChangeTime_.store(-1);
  DeleteTimeFile(TempFilePath(kLogLevelTimeFile));
}

bool ConfigManager::ReadLastConfigUpdateTime() {
  std::lock_guard<std::mutex> lock(updateTimeMutex_);
  long value = 0;
  if (!ReadTimeFile(TempFilePath(kUpdateTimeFile), &value)) return false;
  lastConfigUpdateTime_.store(value);
  return true;
}

// The mutex keeps the time in memory and the one in the file in step.
void ConfigManager::TouchLastConfigUpdateTime() {
  std::lock_guard<std::mutex> lock(updateTimeMutex_);
  long now = Now();
  lastConfigUpdateTime_.store(now);
  WriteTimeFile(TempFilePath(kUpdateTimeFile), now);
}

void ConfigManager::SetAdvancedMode(bool on) {
  advancedMode_.store(on);
  for (int k = 0; ConfigModule* module = GetModule(k); ++k) module->SetShowAdvanced(on);
}

void ConfigManager::ApplyProfiles() {
  ConfigModule* profiles = FindModule("profile");
  if (!profiles) return;
  // Each Par of the "profile" module picks a profile by its value and name; pairs that the factory
  // does not find are passed over.
  std::unique_ptr<IXML_Node, int (*)(IXML_Node*)> node(profiles->ToXml(true), DeleteXMLNode);
  for (int k = 0; node && k < node->GetNbChilds(); ++k) {
    IXML_Node* par = node->GetChild(k);
    const char* var = par->GetAttributeStringRef("Var");
    const char* val = par->GetAttributeStringRef("Val");
    ConfigProfile* profile = var && val ? ProfileFactory::GetInstance().Find(val, var) : nullptr;
    if (profile) ApplyProfileToModules(*profile);
  }
}

void ConfigManager::ApplyProfileToModules(const ConfigProfile& profile) {
  std::lock_guard<std::recursive_mutex> lock(ConfigMutex());
  for (int k = 0; ConfigModule* module = GetModule(k); ++k) {
    // The module that holds the selection is not itself changed by the profiles it selects.
    if (module->GetName() != "profile") module->ApplyProfile(profile);
  }
}

IXML_Node* GetConfigXml() { return ConfigManager::GetInstance()->GetConfigXml(false); }

bool ReloadAllConfig() { return ConfigManager::GetInstance()->ReloadAll(); }

int ApplyConfigXml(IXML_Node* config) { return ConfigManager::GetInstance()->ApplyConfigXml(config); }

void ApplyDataPushChanges() { ConfigManager::GetInstance()->Targets().DataPush().Restart(); }
