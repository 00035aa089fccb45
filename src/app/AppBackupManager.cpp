#include "app/AppBackupManager.h"

#include "core/BackupIdentification.h"
#include "core/BackupManager.h"

std::string AppBackupManager::GetRootFolder() { return manager_.GetRootFolder(); }

std::vector<std::string> AppBackupManager::ListBackUps(int type) { return manager_.ListBackUps(type); }

bool AppBackupManager::ReadBackupIdentification(const std::string& manifestPath,
                                                std::vector<std::pair<std::string, std::string>>* properties) {
  BackupIdentification identification;
  if (properties == nullptr || !::ReadBackupIdentification(&identification, manifestPath)) return false;
  for (const auto& property : identification.Properties()) {
    properties->emplace_back(property->GetName(), property->GetValueText());
  }
  return true;
}

bool AppBackupManager::DeleteBackUp(const std::string& fileName, const std::string& subFolder) {
  return manager_.DeleteBackUp(fileName, subFolder) == 1;
}

void AppBackupManager::RequestCreateBackUp(const std::string& requester, const std::string& description) {
  manager_.RequestCreateBackUp(requester, kBackupManual, description);
}

void AppBackupManager::RequestRestoreBackUp(const VnxRestoreRequest& request) {
  manager_.RequestRestoreBackUp(request.requester, request.fileName, request.subFolder, request.forceHardware,
                                request.forceProduct, request.forceVersion, request.restoreList, request.typeList,
                                request.excludeList);
}
