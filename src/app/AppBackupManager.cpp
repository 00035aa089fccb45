/*
 * Adapts the messaging side's backup calls to the core manager, turning a message sender into the
 * requester record that the core takes. Judging, creating and restoring build that record through
 * the same RequesterOf, so a request is judged under the same identity it is later made with.
 * Nothing is kept here but a reference to the core manager, which must outlive this object.
 */
#include "app/AppBackupManager.h"

#include <memory>

#include "core/BackupIdentification.h"
#include "core/BackupManager.h"

std::string AppBackupManager::GetRootFolder() { return manager_.GetRootFolder(); }

std::vector<std::string> AppBackupManager::ListBackUps(int type) { return manager_.ListNewestFirst(type); }

bool AppBackupManager::ReadBackupIdentification(const std::string& manifestPath,
                                                std::vector<std::pair<std::string, std::string>>* properties) {
  BackupIdentification identification;
  // The leading :: selects the free function, since the plain name would find this member. A
  // failure returns before the vector is touched; a success appends to whatever it already holds.
  if (properties == nullptr || !::ReadBackupIdentification(&identification, manifestPath)) return false;
  for (const auto& property : identification.Properties()) {
    properties->emplace_back(property->GetName(), property->GetValueText());
  }
  return true;
}

bool AppBackupManager::DeleteBackUp(const std::string& fileName, const std::string& subFolder) {
  // Only a result of exactly 1 is reported as deleted.
  return manager_.DeleteBackUp(fileName, subFolder) == 1;
}

namespace {

BackUpRequester RequesterOf(const std::string& source, const VnxSender& sender) {
  BackUpRequester requester;
  // A sender that cannot be addressed leaves source empty; client and host still tell who asked.
  requester.source = sender.addressable ? source : std::string();
  requester.client = sender.key;
  requester.host = sender.logClient.empty() ? sender.key : sender.logClient;
  requester.present = sender.present;
  return requester;
}

}  // namespace

bool AppBackupManager::HasArchive(const std::string& fileName, const std::string& subFolder) {
  return manager_.IsArchive(subFolder, fileName);
}

std::string AppBackupManager::JudgeRequests(const std::string& requester, const VnxSender& sender,
                                            const std::vector<VnxBackupAsk>& asks) {
  // Built in the order of the asks, so the judge sees creates and restores in the sequence
  // requested.
  std::vector<std::unique_ptr<BackUpOperationRequest>> requests;
  const BackUpRequester asker = RequesterOf(requester, sender);
  for (const VnxBackupAsk& ask : asks) {
    const VnxRestoreRequest& r = ask.request;
    if (ask.restore) {
      requests.push_back(BackupManager::MakeRestoreRequest(asker, r.fileName, r.subFolder, r.forceHardware,
                                                           r.forceProduct, r.forceVersion, r.restoreList, r.typeList,
                                                           r.excludeList));
    } else {
      requests.push_back(BackupManager::MakeCreateRequest(asker, kBackupManual, ask.description));
    }
  }
  return manager_.JudgeRequests(requests);
}

void AppBackupManager::RequestCreateBackUp(const std::string& requester, const VnxSender& sender,
                                           const std::string& description) {
  manager_.RequestCreateBackUp(RequesterOf(requester, sender), kBackupManual, description);
}

void AppBackupManager::RequestRestoreBackUp(const VnxRestoreRequest& request) {
  // The sender comes from inside the request here, whereas a create gets it as an argument.
  manager_.RequestRestoreBackUp(RequesterOf(request.requester, request.sender), request.fileName, request.subFolder,
                                request.forceHardware, request.forceProduct, request.forceVersion,
                                request.restoreList, request.typeList, request.excludeList);
}

void AppBackupManager::CloseForReset() { manager_.CloseRequests(BackupService::kResetReason); }
