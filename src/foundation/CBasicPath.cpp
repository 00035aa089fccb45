/*
 * Builds the folder set in two steps: ReadRoots settles the install and work roots, first moving
 * any older section into the current one, and DeriveFolders joins fixed names to them. The order
 * matters, since the second step uses just the two roots. The strings do not change after
 * construction, and an empty root gives empty folders.
 */
#include "foundation/CBasicPath.h"

#include <string>

#include "foundation/CLogs.h"
#include "foundation/PackagePaths.h"
#include "foundation/Registry.h"

namespace {

const char kSystemRoot[] = "Software\\VANTREL\\SYSTEM";
const char kDaiRoot[] = "Software\\VANTREL\\DAI";
const char kUlmarRoot[] = "Software\\VANTREL\\ULMAR";
const char kFolders[] = "Folders";

std::string FoldersSection(const char* root) { return std::string(root) + "\\" + kFolders; }

std::string ReadPath(const char* root, const char* name, const std::string& defaultValue) {
  char value[kRegistryValueSize];
  RegistryGetStringDefault(root, kFolders, name, defaultValue.c_str(), value, sizeof value);
  return value;
}

// Moves the two roots of an older product's section into the SYSTEM section.
void Migrate(const char* oldRoot) {
  // Both values must be read before the delete below, or only the defaults would be carried over.
  const std::string install = ReadPath(oldRoot, "pathVantrel", "c:\\vantrel");
  const std::string work = ReadPath(oldRoot, "pathWorkDir", "d:\\vantrel\\workdir");
  RegistryDeleteKey(FoldersSection(oldRoot).c_str());
  RegistrySetString(kSystemRoot, kFolders, "pathVantrel", install.c_str());
  RegistrySetString(kSystemRoot, kFolders, "pathWorkDir", work.c_str());
}

std::string Join(const std::string& folder, const char* name) {
  // An empty root stays empty; joining it would give "/Logs", a folder at the top of the file
  // system.
  return folder.empty() ? std::string() : folder + "/" + name;
}

}  // namespace

CBasicPath::CBasicPath(CBasicPath** out) {
  try {
    ReadRoots();
  } catch (...) {
    CLogs_WriteEvent("System", -1, -1, 1, 2, 600, "SYSTEM", "CBasicPath::CBasicPath");
    throw 0;
  }
  DeriveFolders();
  // Set last, so the caller's pointer is untouched when the constructor throws.
  if (out != nullptr) *out = this;
}

void CBasicPath::ReadRoots() {
  // DAI takes precedence: when both old sections exist, its roots are moved and the ULMAR section
  // is deleted unread, so the test after this block finds nothing. ULMAR is migrated only when it
  // stands alone.
  if (RegistryKeyExists(FoldersSection(kDaiRoot).c_str())) {
    Migrate(kDaiRoot);
    if (RegistryKeyExists(FoldersSection(kUlmarRoot).c_str())) RegistryDeleteKey(FoldersSection(kUlmarRoot).c_str());
  }
  if (RegistryKeyExists(FoldersSection(kUlmarRoot).c_str())) Migrate(kUlmarRoot);

  // The defaults need the application name; before it is known they stay empty rather than
  // pointing at the packages root itself.
  const char* name = GetAppName();
  const std::string package = name != nullptr ? std::string(GetPackagesRoot()) + "/" + name : std::string();
  // Reads after the migration, so that moved roots win over the package defaults.
  installRoot_ = ReadPath(kSystemRoot, "pathVantrel", package);
  workRoot_ = ReadPath(kSystemRoot, "pathWorkDir", package.empty() ? package : package + "/Workdir");
}

void CBasicPath::DeriveFolders() {
  bin_ = Join(installRoot_, "Bin");
  binServices_ = Join(installRoot_, "Bin/Services");
  error_ = Join(workRoot_, "Error");
  data_ = Join(workRoot_, "Data");
  sequencesAna_ = Join(workRoot_, SequencesAnaName());
  sequencesAna24H_ = Join(workRoot_, SequencesAna24HName());
  logs_ = Join(workRoot_, "Logs");
}
