/*
 * Lists the module files for a backup and decides, on restore, which backed-up files go back. Both
 * sides go by the manager's module list, so a file is planned only while a module of that name
 * exists.
 */
#include "core/ConfigBackup.h"

#include "core/BackupData.h"
#include "core/ConfigManager.h"
#include "foundation/LogEvent.h"
#include "foundation/PackagePaths.h"

void BackUpSourceConfig::AddFiles(BackupData* backup) {
  const char* folder = GetConfigDir();
  if (!backup || !folder) return;
  for (int k = 0; ConfigModule* module = manager_.GetModule(k); ++k) {
    backup->AddFile(module->GetName() + ".xml", folder, 3, module->GetSubType());
  }
}

bool OnBackUpRestoreConfigOperation::RestoreFile(BackupData* backup, const std::string& sourceFolder,
                                                 const BackupFile& file, RestorePlan* plan) {
  if (file.GetType() != 3 || !backup || !plan) return false;
  const std::string& name = file.GetName();
  // The first dot splits the name: "log.xml" gives "log" and ".xml", while "log.xml.bak" leaves
  // ".xml.bak" and is skipped.
  const size_t dot = name.find('.');
  const std::string module = name.substr(0, dot);
  const char* folder = GetConfigDir();
  if (folder && dot != std::string::npos && name.substr(dot) == ".xml" && manager_.FindModule(module.c_str())) {
    plan->Add(sourceFolder + "/" + name, std::string(folder) + "/" + name, name);
  } else {
    LogEvent(__FILE__, 1, "system", -1, "BackUp", LogTypeEvent, 13004,
             "BackupFile=%s.tar.gz RestoredFile=%s Status=SKIPPED", backup->GetBaseName().c_str(), name.c_str());
  }
  // True for a skipped file too: it means the type was handled here, not that the file was
  // planned.
  return true;
}

std::vector<std::string> OnBackUpRestoreConfigOperation::DestinationFolders() const {
  const char* folder = GetConfigDir();
  return folder ? std::vector<std::string>{folder} : std::vector<std::string>();
}
