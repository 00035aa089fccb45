// The generic commands "CreateBackUp" and "RestoreBackUp": a client's request queued to the device's backup
// manager, which reports the outcome through its own notifications. Registered with the other generic commands;
// each runs once on its caller's thread.
#pragma once

#include <string>

#include "messaging/GenericCommand.h"
#include "messaging/IVnxBackupManager.h"

// The restore request an element carries ("FileName", "SubFolder" defaulting to "Manual", the three Force
// flags true only for "true" in any case, the three lists); the type list only when asked for.
VnxRestoreRequest ReadRestoreRequest(const char* requester, IXML_Node* element, bool withTypeList);

// Requests a "Manual" backup with the element's "DescriptionBase64".
class GenericCommandCreateBackUp : public GenericCommand {
 public:
  void Init(const char* requester, IXML_Node* element, IVnxDevice* device) override;
  int Execute() override;
  // The backups would refuse it (too large, its client's create waiting), after what the list asked before it.
  std::string Refusal(GenericCommandPlan* plan) const override;

 private:
  std::string description_;
};

// Requests a restore. Names are checked first: a refused request goes to the manager as it is (which reports
// it as an ERROR) without stopping image processing; an accepted one stops image processing and waits for it
// before it is queued.
class GenericCommandRestoreBackUp : public GenericCommand {
 public:
  void Init(const char* requester, IXML_Node* element, IVnxDevice* device) override;
  int Execute() override;
  // Names refused, no archive of that name in its folder (or one a command before it deletes), or the backups
  // would refuse it after what the list asked before it.
  std::string Refusal(GenericCommandPlan* plan) const override;

 private:
  VnxRestoreRequest request_;
  bool hasFileList_ = false;
};
