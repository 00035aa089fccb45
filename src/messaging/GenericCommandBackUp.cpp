/*
 * Carries a client's create or restore request from its XML element to the device's backup
 * manager. Init copies the attributes into the command, and Execute later hands them over and
 * returns without a result of the backup itself. Refusal judges the same values beforehand against
 * a plan shared by the whole list: each accepted step adds its ask there, so later commands are
 * judged with it in view.
 */
#include "messaging/GenericCommandBackUp.h"

#include <strings.h>

#include "core/BackupTypes.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"
#include "messaging/IVnxDevice.h"

namespace {

const char* AttributeRef(IXML_Node* element, const char* name) {
  return element != nullptr ? element->GetAttributeStringRef(name) : nullptr;
}

// The fallback replaces only a null: an attribute whose text is empty stays empty, so an empty
// "SubFolder" does not become "Manual".
std::string AttributeOr(IXML_Node* element, const char* name, const char* fallback) {
  const char* value = AttributeRef(element, name);
  return value != nullptr ? value : fallback;
}

bool IsTrueText(const char* text) { return text != nullptr && strcasecmp(text, "true") == 0; }

// Logs an error when there is no manager, so it serves Execute; the Refusal methods look the
// manager up themselves and return the reason as text instead.
IVnxBackupManager* BackupsOf(IVnxDevice* device, const char* command) {
  IVnxBackupManager* backups = device != nullptr ? device->GetBackupManager() : nullptr;
  if (backups == nullptr) {
    LogEvent(__FILE__, 1, "system", -1, "BackUp", LogTypeError, 0, "%s - Backup manager not available", command);
  }
  return backups;
}

}  // namespace

// Leaves request.sender unset, so the caller fills it in. Without withTypeList the type list stays
// empty even if the element has one.
VnxRestoreRequest ReadRestoreRequest(const char* requester, IXML_Node* element, bool withTypeList) {
  VnxRestoreRequest request;
  request.requester = requester != nullptr ? requester : "";
  request.fileName = AttributeOr(element, "FileName", "");
  request.subFolder = AttributeOr(element, "SubFolder", "Manual");
  request.forceHardware = IsTrueText(AttributeRef(element, "ForceHardware"));
  request.forceProduct = IsTrueText(AttributeRef(element, "ForceProduct"));
  request.forceVersion = IsTrueText(AttributeRef(element, "ForceVersion"));
  request.restoreList = AttributeOr(element, "FileToRestoreList", "");
  if (withTypeList) request.typeList = AttributeOr(element, "TypeToRestoreList", "");
  request.excludeList = AttributeOr(element, "FileToExcludeList", "");
  return request;
}

void GenericCommandCreateBackUp::Init(const char* requester, IXML_Node* element, IVnxDevice* device) {
  GenericCommand::Init(requester, element, device);
  description_ = AttributeOr(element, "DescriptionBase64", "");
}

// 0 means the request was handed over, not that a backup exists; -1 means there was no manager.
int GenericCommandCreateBackUp::Execute() {
  IVnxBackupManager* backups = BackupsOf(device_, "CreateBackUp");
  if (backups == nullptr) return -1;
  backups->RequestCreateBackUp(requester_, sender_, description_);
  return 0;
}

std::string GenericCommandCreateBackUp::Refusal(GenericCommandPlan* plan) const {
  if (!plan->AfterReset().empty()) return plan->AfterReset();
  IVnxBackupManager* backups = device_ != nullptr ? device_->GetBackupManager() : nullptr;
  if (backups == nullptr) return "Backup manager not available";
  VnxBackupAsk ask;
  ask.description = description_;
  // Added before judging, because JudgeRequests takes the whole sequence: for the second of two
  // creates it gets two asks.
  plan->asks.push_back(ask);
  plan->Undoable("CreateBackUp");
  return backups->JudgeRequests(requester_, sender_, plan->asks);
}

void GenericCommandRestoreBackUp::Init(const char* requester, IXML_Node* element, IVnxDevice* device) {
  GenericCommand::Init(requester, element, device);
  request_ = ReadRestoreRequest(requester, element, true);
  // Copied here, so SetSender must come before Init; a later call would not reach request_.
  request_.sender = sender_;
  // Tells an absent list from an empty one, which restoreList alone cannot: the log shows "ALL"
  // only for the absent one.
  hasFileList_ = AttributeRef(element, "FileToRestoreList") != nullptr;
}

std::string GenericCommandRestoreBackUp::Refusal(GenericCommandPlan* plan) const {
  if (!plan->AfterReset().empty()) return plan->AfterReset();
  IVnxBackupManager* backups = device_ != nullptr ? device_->GetBackupManager() : nullptr;
  if (backups == nullptr) return "Backup manager not available";
  std::string reason;
  if (!CheckRestoreRequestNames(request_.fileName, request_.subFolder, request_.restoreList, request_.typeList,
                                request_.excludeList, &reason)) {
    return reason;
  }
  const std::string archive = request_.subFolder + "/" + request_.fileName;
  // Judging deletes nothing, so an archive that an earlier command will delete can still be found
  // by HasArchive; the plan's "Manual/name" style key catches that case. Returning here leaves the
  // plan unchanged.
  if (!backups->HasArchive(request_.fileName, request_.subFolder) || plan->deleted.count(archive) != 0) {
    return "No backup " + request_.fileName + " in " + request_.subFolder;
  }
  VnxBackupAsk ask;
  ask.restore = true;
  ask.request = request_;
  plan->asks.push_back(ask);
  plan->restored.insert(archive);
  plan->Undoable("RestoreBackUp");
  return backups->JudgeRequests(requester_, sender_, plan->asks);
}

int GenericCommandRestoreBackUp::Execute() {
  IVnxBackupManager* backups = BackupsOf(device_, "RestoreBackUp");
  if (backups == nullptr) return -1;
  // The precisions shorten only the logged text; the manager gets the full strings.
  LogEvent(__FILE__, 1, "system", -1, "BackUp", LogTypeEvent, 13005,
           "BackupFile=%.128s ForceHardware=%s ForceProduct=%s ForceVersion=%s FileList='%.256s' "
           "TypeToRestoreList='%.256s' FileToExcludeList='%.256s'",
           request_.fileName.c_str(), request_.forceHardware ? "Yes" : "No", request_.forceProduct ? "Yes" : "No",
           request_.forceVersion ? "Yes" : "No", hasFileList_ ? request_.restoreList.c_str() : "ALL",
           request_.typeList.c_str(), request_.excludeList.c_str());
  backups->RequestRestoreBackUp(request_);
  return 0;
}
