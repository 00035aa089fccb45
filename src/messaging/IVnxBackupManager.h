// What the messaging commands need of the device's backup manager: the archive folders, listing, manifest
// reading, deletion and the create and restore requests queued for the backup service. Any thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/BackupTypes.h"  // BackUpTypeName: the type folder names
#include "messaging/VnxSender.h"

// One restore request as a client gives it.
struct VnxRestoreRequest {
  std::string requester;  // the "source"
  VnxSender sender;
  std::string fileName;
  std::string subFolder = "Manual";
  bool forceHardware = false;
  bool forceProduct = false;
  bool forceVersion = false;
  std::string restoreList;  // empty: everything
  std::string typeList;
  std::string excludeList;
};

// A create ("Manual", with its description) or a restore that a list of commands asks, as the list is judged
// before it runs.
struct VnxBackupAsk {
  bool restore = false;
  std::string description;
  VnxRestoreRequest request;  // a restore's; its requester and sender are the list's
};

class IVnxBackupManager {
 public:
  virtual ~IVnxBackupManager() = default;
  // The folder holding "Auto", "Manual" and "Upload".
  virtual std::string GetRootFolder() = 0;
  // Archive names of one type (0 Auto, 1 Manual, 2 Upload), newest first.
  virtual std::vector<std::string> ListBackUps(int type) = 0;
  // The manifest's identification properties (name, value) in its order; false when it cannot be read.
  virtual bool ReadBackupIdentification(const std::string& manifestPath,
                                        std::vector<std::pair<std::string, std::string>>* properties) = 0;
  // Whether the sub-folder holds an archive of that name (as the listing, the delete and the restore take one).
  virtual bool HasArchive(const std::string& fileName, const std::string& subFolder) = 0;
  // Why the creates and restores asked, in order (each seeing those before it as asked), would not all be taken as
  // the requests wait now: the first reason, empty when all would be. Nothing is asked.
  virtual std::string JudgeRequests(const std::string& requester, const VnxSender& sender,
                                    const std::vector<VnxBackupAsk>& asks) = 0;
  // Deletes one archive (a plain name) of the sub-folder; false when it could not.
  virtual bool DeleteBackUp(const std::string& fileName, const std::string& subFolder) = 0;
  // Each client has at most one request of each kind waiting: a refusal goes to the requester ("source") alone.
  virtual void RequestCreateBackUp(const std::string& requester, const VnxSender& sender,
                                   const std::string& description) = 0;
  virtual void RequestRestoreBackUp(const VnxRestoreRequest& request) = 0;
  // The settings are about to be reset (every archive deleted, the program ended): from now on no request is
  // carried out, every one waiting or coming is answered "ERROR" with the reason, and one making its archive or
  // replacing files is waited for (a few seconds at most), so that nothing is made of what the reset leaves.
  virtual void CloseForReset() {}
};
