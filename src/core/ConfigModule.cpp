/*
 * Moves parameters between one XML file per module and the values that module serves. Loading
 * reads the file, or writes one from ToXml when there is none, then hands the Par elements that
 * CheckValue accepts to a parameter object or to SetParam, and ends in OnLoaded. The static
 * in-file operations go through ChangeFile instead, which edits the stored tree and leaves live
 * values alone. Saves meet in SaveModuleFile, which takes the shared recursive ConfigMutex itself,
 * so callers may already hold it. Trees from ToXml and LoadFile belong to the caller and end in
 * DeleteXMLNode.
 */
#include "core/ConfigModule.h"

#include <cerrno>
#include <cstring>
#include <functional>

#include "core/CfgFile.h"
#include "core/ConfigProfile.h"
#include "core/ConfigPar.h"
#include "foundation/CXml.h"
#include "foundation/CheckedPath.h"
#include "foundation/FileOps.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"
#include "foundation/PackagePaths.h"

namespace {

const char kLogModule[] = "ConfigurationManager";

enum class FileRead { kRead, kMissing, kTooLarge };

// At most ConfigModule::kMaxFileBytes: a file placed by a restore must not cost its parse's weight in memory.
// A regular file only, read without waiting (CheckedPath): a pipe or device put in its place holds no thread.
FileRead ReadWhole(const std::string& path, std::string* text) {
  if (CheckedPath::ReadRegularPath(path, static_cast<int64_t>(ConfigModule::kMaxFileBytes), text)) {
    return FileRead::kRead;
  }
  // EFBIG is the one failure kept apart, because Load writes a new file in place of a missing one
  // but must leave an oversized one as it is.
  text->clear();
  return errno == EFBIG ? FileRead::kTooLarge : FileRead::kMissing;
}

// Loads a module file, lets change edit it, saves it when change returns 1.
int ChangeFile(const char* module, const std::function<int(IXML_Node*)>& change) {
  // Held from read to write, so that two changes of one file cannot both start from the old tree
  // and the later save drop the earlier value.
  std::lock_guard<std::recursive_mutex> lock(ConfigMutex());
  IXML_Node* node = ConfigModule::LoadFile(module);
  if (!node) return 0;
  // An unchanged and a refused value both become 0 here, so the file is rewritten only when the
  // edit took effect.
  int result = change(node) == kParChanged ? 1 : 0;
  if (result == 1 && !ConfigModule::SaveModuleFile(module, node)) result = 0;
  DeleteXMLNode(node);
  return result;
}

}  // namespace

std::recursive_mutex& ConfigMutex() {
  static std::recursive_mutex* mutex = new std::recursive_mutex();  // never destroyed: used by late threads
  return *mutex;
}

ConfigModule::ConfigModule(const char* name, const char* subType, bool autoFlag)
    : name_(name ? name : ""), subType_(subType ? subType : ""), auto_(autoFlag) {}

// An empty result means there is no usable path, and the functions that read or write files test
// for it. With "/cfg" as the configuration folder, "time" gives "/cfg/time.xml".
std::string ConfigModule::ModuleFilePath(const char* module) {
  // A module's name becomes a file name of the configuration folder only in one name's form.
  if (!module || !CheckedPath::IsName(module, CheckedPath::Form::kPrintable)) return std::string();
  const char* dir = GetConfigDir();
  if (!dir) return std::string();
  return std::string(dir) + "/" + module + ".xml";
}

std::string ConfigModule::GetFilePath() const { return ModuleFilePath(name_.c_str()); }

IXML_Node* ConfigModule::BuildHeader() const {
  IXML_Node* node = CreateXMLNode("Pars", nullptr);
  if (!node) return nullptr;
  node->SetAttribute("Module", name_.c_str());
  node->SetAttribute("FileName", GetFilePath().c_str());
  node->SetAttribute("SubType", subType_.c_str());
  return node;
}

IXML_Node* ConfigModule::ToXml(bool all) {
  IXML_Node* node = BuildHeader();
  if (!node) return nullptr;
  node->AddChild(MakeBoolPar("auto", auto_, false, 2));
  // The map keeps the parameters sorted by name, whatever the order of the AddParam calls.
  for (auto& entry : params_) {
    if (all || !entry.second->IsAdvanced() || showAdvanced_) node->AddChild(entry.second->ToXml(entry.first.c_str()));
  }
  return node;
}

// A second object under the same name replaces and destroys the first, so a pointer that FindParam
// gave out for that name is no longer valid.
void ConfigModule::AddParam(const char* name, std::unique_ptr<ConfigParam> param) {
  if (name && param) params_[name] = std::move(param);
}

ConfigParam* ConfigModule::FindParam(const char* name) {
  auto found = name ? params_.find(name) : params_.end();
  return found == params_.end() ? nullptr : found->second.get();
}

void ConfigModule::ApplyProfile(const ConfigProfile& profile) {
  if (!auto_) return;
  for (const ConfigProfileSetting& setting : profile.GetSettings()) {
    // Module and parameter names must match in exact case; settings for other modules or unknown
    // parameters are passed over.
    ConfigParam* param = setting.module == name_ ? FindParam(setting.name.c_str()) : nullptr;
    if (!param) continue;
    param->SetValue(setting.value.c_str());
    param->SetAdvanced(true);
  }
}

// The base knows only "auto". The flag is private to it, so an override that does not pass "auto"
// on leaves the flag as constructed.
void ConfigModule::SetParam(const char* name, IXML_Node* par) {
  if (name && std::strcmp(name, "auto") == 0) auto_ = ReadParBool(par);
}

void ConfigModule::OnLoaded(IXML_Node*) {}

bool ConfigModule::ApplyChanges(IXML_Node*) { return true; }

std::string ConfigModule::CheckValue(const char*, const char*) { return std::string(); }

void ConfigModule::SetFromXml(IXML_Node* node, IXML_Node* received) {
  // While the restart flag is set, as it is from construction, the live value is not touched and
  // the change stays in node alone.
  if (restartNeeded_ || !received) return;
  IXML_Node* par = FindPar(node, received->GetAttributeStringRef("Var"));
  // The name as the module writes it, so that a Var sent in another case reaches the live value too.
  if (par) SetParam(par->GetAttributeStringRef("Var"), par);
}

IXML_Node* ConfigModule::LoadFile(const char* module) {
  std::string path = ModuleFilePath(module);
  std::string text;
  if (path.empty() || ReadWhole(path, &text) != FileRead::kRead || text.empty()) return nullptr;
  return ImportXMLNode(text.c_str());
}

bool ConfigModule::SaveModuleFile(const char* module, IXML_Node* node) {
  std::string path = ModuleFilePath(module);
  if (!node || path.empty()) return false;
  std::lock_guard<std::recursive_mutex> lock(ConfigMutex());
  node->SetAttribute("FileName", path.c_str());
  const char* text = node->XmlToStringRef();
  const char* dir = GetConfigDir();
  if (dir) MakeDirs(dir);
  if (text && ReplaceFileContents(path.c_str(), text, std::strlen(text), ".temp")) return true;
  LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeError, 0, "Failed to write module file %s", path.c_str());
  return false;
}

bool ConfigModule::SaveFile(IXML_Node* node) { return SaveModuleFile(name_.c_str(), node); }

// Frees node whether or not the write succeeded, so the caller must not use it afterwards.
bool ConfigModule::SaveAndFree(IXML_Node* node) {
  bool saved = SaveFile(node);
  DeleteXMLNode(node);
  return saved;
}

bool ConfigModule::Load() {
  std::string path = GetFilePath();
  std::string text;
  IXML_Node* node = nullptr;
  const FileRead read = ReadWhole(path, &text);
  if (read == FileRead::kTooLarge) {
    LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeError, 0,
             "Module file %s is larger than %zu bytes; built-in values kept", path.c_str(), kMaxFileBytes);
    LoadBuiltIn();
    return false;
  }
  if (read == FileRead::kMissing || text.empty()) {
    // The tree just built goes through the same checks and loop as a parsed file, so a first start
    // also reaches OnLoaded. A failed save is logged and does not stop the load.
    node = ToXml(true);
    if (!node) return false;
    SaveFile(node);
  } else {
    node = ImportXMLNode(text.c_str());
  }
  const char* root = node ? node->GetNameRef() : nullptr;
  const char* module = node ? node->GetAttributeStringRef("Module") : nullptr;
  // Checked before any value is applied, so a refused file changes nothing live. The comparison is
  // exact: module "time" refuses a file that says Module="Time".
  if (!root || std::strcmp(root, "Pars") != 0 || !module || name_ != module) {
    LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeError, 0,
             "Module file %s is not a module file of %s; built-in values kept", path.c_str(), name_.c_str());
    DeleteXMLNode(node);
    LoadBuiltIn();
    return false;
  }
  for (int k = 0; k < node->GetNbChilds(); ++k) {
    IXML_Node* par = node->GetChild(k);
    const char* var = par->GetAttributeStringRef("Var");
    if (!var || std::strcmp(par->GetNameRef(), "Par") != 0) continue;
    // A refusal costs only its own Par: the live value stays and the loop goes on with the next
    // one.
    std::string refusal = CheckValue(var, par->GetAttributeStringRef("Val"));
    if (!refusal.empty()) {
      LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeError, 0, "Module %s: %s=%s refused in %s: %s",
               name_.c_str(), var, ReadParString(par).c_str(), path.c_str(), refusal.c_str());
      continue;
    }
    ConfigParam* param = FindParam(var);
    const char* val = par->GetAttributeStringRef("Val");
    // A parameter object takes precedence over SetParam. With no object named "auto", a Par with
    // Var="auto" goes to SetParam and sets the flag.
    if (param && val) {
      param->SetValue(val);
    } else {
      SetParam(var, par);
    }
  }
  // The tree is deleted right after this call, so an override must not keep pointers into it.
  OnLoaded(node);
  DeleteXMLNode(node);
  return true;
}

void ConfigModule::LoadBuiltIn() {
  // What a load completes (the data-push channels) is made from the built-in values then, not left undone.
  IXML_Node* node = ToXml(true);
  OnLoaded(node);
  DeleteXMLNode(node);
}

void ConfigModule::ImportCfgFile() {
  CfgFile cfg;
  std::string cfgName = name_;
  if (ModuleFilePath(name_.c_str()).empty() || !cfg.Open(cfgName.c_str())) return;
  std::lock_guard<std::recursive_mutex> lock(ConfigMutex());
  // Starts from the current values, so parameters that the old file does not name keep them. Only
  // the tree and the module file change here; the live values follow when Load reads that file.
  IXML_Node* node = ToXml(true);
  if (!node) return;
  while (cfg.ReadNext()) {
    IXML_Node* par = FindPar(node, cfg.Key().c_str());
    if (!par) continue;
    std::string error;
    if (UpdateParFromText(par, "String", cfg.Value().c_str(), &error) == kParRefused) {
      LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeError, 0, "Module %s: %s=%s refused in %s: %s",
               name_.c_str(), cfg.Key().c_str(), cfg.Value().c_str(), cfg.Path().c_str(), error.c_str());
    }
  }
  std::string cfgPath = cfg.Path();
  cfg.Close();
  // The old file goes only once its values are safely in the module file.
  if (SaveFile(node)) DeleteFile(cfgPath.c_str());
  DeleteXMLNode(node);
}

// This and the next four functions differ only in the edit they pass on. ChangeFile runs it before
// returning, so capturing the arguments by reference is enough.
int ConfigModule::SetStringParamInFile(const char* module, const char* name, const char* text) {
  return ChangeFile(module, [&](IXML_Node* node) { return SetParValString(node, name, text); });
}

int ConfigModule::SetIntParamInFile(const char* module, const char* name, int value) {
  return ChangeFile(module, [&](IXML_Node* node) { return SetParValInt(node, name, value); });
}

int ConfigModule::SetBoolParamInFile(const char* module, const char* name, bool value) {
  return ChangeFile(module, [&](IXML_Node* node) { return SetParValBool(node, name, value); });
}

int ConfigModule::SetFloatParamInFile(const char* module, const char* name, float value) {
  return ChangeFile(module, [&](IXML_Node* node) { return SetParValFloat(node, name, value); });
}

int ConfigModule::RemoveParamFromFile(const char* module, const char* name) {
  // Translates the result of RemovePar into the codes ChangeFile expects, so that only a real
  // removal is saved.
  return ChangeFile(module, [&](IXML_Node* node) { return RemovePar(node, name) ? kParChanged : kParUnchanged; });
}
