// The device's backup manager as the messaging commands see it: listing, manifest identification, deletion and
// the create ("Manual") and restore requests, all passed to the core manager. Any thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "messaging/IVnxBackupManager.h"

class BackupManager;

class AppBackupManager : public IVnxBackupManager {
 public:
  explicit AppBackupManager(BackupManager& manager) : manager_(manager) {}

  std::string GetRootFolder() override;
  std::vector<std::string> ListBackUps(int type) override;
  bool ReadBackupIdentification(const std::string& manifestPath,
                                std::vector<std::pair<std::string, std::string>>* properties) override;
  bool HasArchive(const std::string& fileName, const std::string& subFolder) override;
  std::string JudgeRequests(const std::string& requester, const VnxSender& sender,
                            const std::vector<VnxBackupAsk>& asks) override;
  bool DeleteBackUp(const std::string& fileName, const std::string& subFolder) override;
  void RequestCreateBackUp(const std::string& requester, const VnxSender& sender,
                           const std::string& description) override;
  void RequestRestoreBackUp(const VnxRestoreRequest& request) override;
  void CloseForReset() override;

 private:
  BackupManager& manager_;
};
