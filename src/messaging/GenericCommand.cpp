/*
 * Turns the children of an XML command list into command objects, looked up by their CommandType,
 * and runs them or judges beforehand whether the list can run. Judge goes through the list in
 * order with one shared plan, in which each command notes what later ones must respect, and
 * returns the first refusal without executing anything. Execute takes the same children one by
 * one: create, hand over the sender, Init, check the camera, Execute, delete. It does not call
 * Judge, so a caller that wants a whole list refused must ask first. The reboot, reset and delete
 * commands are defined here; the backup, restore and bug report ones are only registered.
 */
#include "messaging/GenericCommand.h"

#include <strings.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "core/BackupTypes.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"
#include "messaging/ClientFileNames.h"
#include "messaging/GenericCommandBackUp.h"
#include "messaging/GenericCommandDbgGetBugReport.h"
#include "messaging/IVnxBackupManager.h"
#include "messaging/IVnxDevice.h"
#include "messaging/SendVnxMessage.h"
#include "messaging/VnxReply.h"

namespace {

// Signs, spaces and an empty text all fail, so strtoul in IsForThisCamera is given nothing but
// digits.
bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The log's text for a command meant for another camera.
std::string CameraMismatch(const std::string& cameraId, IVnxDevice* device) {
  // The id is the client's text, so it is cut to 64 characters; without a device the own number
  // reads 0, as in IsForThisCamera.
  return "CameraId parameter of '" + cameraId.substr(0, 64) + "' does not match Sensor CameraId of '" +
         std::to_string(device != nullptr ? device->GetCameraId() : 0) + "'";
}

// A null element, an absent attribute and an empty one all give the empty string; a caller that
// must tell them apart reads the attribute itself, as DeleteFile does for SubFolder.
std::string Attribute(IXML_Node* element, const char* name) {
  const char* value = element != nullptr ? element->GetAttributeStringRef(name) : nullptr;
  return value != nullptr ? value : "";
}

// Replies "Reboot" with "hardware" "Unavailable"; the device is never rebooted. Clients expect the camera id as
// the reply's source.
class GenericCommandReboot : public GenericCommand {
 public:
  int Execute() override {
    IXML_Node* message = CreateXMLNode("VNX", nullptr);
    IXML_Node* reboot = CreateXMLNode("Reboot", nullptr);
    if (message == nullptr || reboot == nullptr) {
      DeleteXMLNode(message);
      DeleteXMLNode(reboot);
      return -1;
    }
    if (!cameraId_.empty()) message->SetAttribute("source", cameraId_.c_str());
    if (!requester_.empty()) message->SetAttribute("dest", requester_.c_str());
    reboot->SetAttribute("hardware", "Unavailable");
    message->AddChild(reboot);
    SendVnxMessage(message->XmlToStringRef());
    DeleteXMLNode(message);
    return 0;
  }
};

// Resets the settings (0: restore, 1: defaults) and ends the process so that it starts with them.
template <int kResetType>
class GenericCommandReset : public GenericCommand {
 public:
  // A list runs in the order it reads: a reset after a backup, a restore or a bug report would undo it (the backup
  // request refused or its archive deleted, the report deleted).
  std::string Refusal(GenericCommandPlan* plan) const override {
    // Filled by the commands judged earlier in the same list; empty means that nothing before this
    // reset would be lost.
    if (!plan->undone.empty()) {
      return "it would undo the " + plan->undone +
             " before it: a reset refuses the backup requests waiting, deletes every backup and bug report and ends "
             "the program";
    }
    // The first reset of a list keeps its name here: after "Restore" then "Default" the plan still
    // says "Restore", and AfterReset names that one to the commands that follow. The second reset
    // itself is not refused.
    if (plan->reset.empty()) plan->reset = kResetType == 0 ? "Restore" : "Default";
    return std::string();
  }
  int Execute() override {
    if (device_ == nullptr) return -1;
    // The settings are reset before the process is told to end, since the next start is to find
    // them already changed.
    device_->ResetSettings(kResetType);
    device_->EndProcess(kResetType == 0 ? "Restore" : "Default");
    return 0;
  }
};

// Deletes one backup archive; every other kind of file is left alone, and so is a delete that names no archive:
// both answered "ERROR" to the requester.
class GenericCommandDeleteFile : public GenericCommand {
 public:
  void Init(const char* requester, IXML_Node* element, IVnxDevice* device) override {
    GenericCommand::Init(requester, element, device);
    fileName_ = Attribute(element, "filename");
    fileType_ = Attribute(element, "filetype");
    // Read directly because absence matters: no SubFolder means "Manual", while one that is
    // present but empty stays empty and has to pass the folder check in Refusal.
    const char* subFolder = element != nullptr ? element->GetAttributeStringRef("SubFolder") : nullptr;
    subFolder_ = subFolder != nullptr ? subFolder : "Manual";
  }
  // Serves both Judge, with the plan of the whole list, and Execute, with an empty one. The checks
  // run from the request itself to the state of the disk, and the null check of the manager must
  // stay ahead of its use below.
  std::string Refusal(GenericCommandPlan* plan) const override {
    if (strcasecmp(fileType_.c_str(), "BACKUP") != 0) {
      return "FileType '" + fileType_.substr(0, 32) + "' left alone: only backups are deleted";
    }
    if (!plan->AfterReset().empty()) return plan->AfterReset();
    if (Backups() == nullptr) return "Backup manager not available";
    // A manifest copy or a user's file is a regular file too, but no archive: nothing of it would be deleted.
    const std::string archive = subFolder_ + "/" + fileName_;
    // The folder is checked before the manager is asked about the archive. While a list is judged
    // nothing has been deleted yet, so a second delete of the same archive would still find it:
    // the first one put "Manual/a" in the plan, and the second finds it there and is told it is
    // missing.
    if (!IsBackupSubFolder(subFolder_.c_str()) || !Backups()->HasArchive(fileName_, subFolder_) ||
        plan->deleted.count(archive) != 0) {
      return Missing();
    }
    if (plan->restored.count(archive) != 0) {
      return "Backup " + fileName_.substr(0, 200) + " in " + subFolder_.substr(0, 32) +
             " is restored by a command before it";
    }
    // Noted only once every check has passed, so a refused delete leaves the plan as it was.
    plan->deleted.insert(archive);
    return std::string();
  }
  int Execute() override {
    // With an empty plan the checks against earlier commands pass by themselves; what is checked
    // again is the present state, which may have changed since the list was judged.
    GenericCommandPlan alone;
    std::string refusal = Refusal(&alone);
    const bool backup = strcasecmp(fileType_.c_str(), "BACKUP") == 0;
    // An empty refusal also proves that Backups() is not null, so the deletion must stay behind
    // that test. A deletion that fails is reported with the same text as an archive that is not
    // there.
    if (refusal.empty() && !Backups()->DeleteBackUp(fileName_, subFolder_)) refusal = Missing();
    if (!refusal.empty()) {
      // Nothing was deleted: the requester alone hears why, as of a refused backup request, and the log holds no
      // deletion.
      if (backup) {
        LogEventWithName(__FILE__, 1, "system", -1, "FileManagement", LogTypeError, "File Delete",
                         "Nothing deleted for FileName='%.200s' SubFolder='%.32s': %s", fileName_.c_str(),
                         subFolder_.c_str(), refusal.c_str());
      } else {
        LogEventWithName(__FILE__, 1, "system", -1, "FileManagement", LogTypeError, "File Delete",
                         "FileName='%.200s' FileType='%.32s' left alone: only backups are deleted",
                         fileName_.c_str(), fileType_.c_str());
      }
      IXML_Node* answer = NewVnxElement("BackUpNotification");
      if (answer != nullptr) {
        answer->SetAttribute("Action", "Delete");
        answer->SetAttribute("Detail", refusal.c_str());
        answer->SetAttribute("Status", "ERROR");
      }
      SendVnxReply(device_ != nullptr ? device_->GetDeviceName().c_str() : "", requester_.c_str(), answer);
      return -1;
    }
    LogEventWithName(__FILE__, 1, "system", -1, "FileManagement", LogTypeEvent, "File Delete",
                     "FileName='%s' FileType='%s'", fileName_.c_str(), fileType_.c_str());
    return 0;
  }

 private:
  // Null without a device or without a manager; Refusal turns that into a text before anything
  // else here uses the pointer.
  IVnxBackupManager* Backups() const { return device_ != nullptr ? device_->GetBackupManager() : nullptr; }
  std::string Missing() const {
    // A name the rule refuses for its folder says why: the file may well be there.
    const std::string clash = ArchiveFolderClash(fileName_);
    return "No backup " + fileName_.substr(0, 200) + " in " + subFolder_.substr(0, 32) +
           (clash.empty() ? "" : ": " + clash.substr(0, 300));
  }

  std::string fileName_;
  std::string fileType_;
  std::string subFolder_;
};

// Each creator returns a new object that the caller owns: Judge keeps it in a unique_ptr,
// ExecuteOne deletes it on each path.
GenericCommand* CreateReboot() { return new GenericCommandReboot(); }
GenericCommand* CreateRestore() { return new GenericCommandReset<0>(); }
GenericCommand* CreateDefault() { return new GenericCommandReset<1>(); }
GenericCommand* CreateDeleteFile() { return new GenericCommandDeleteFile(); }
GenericCommand* CreateBackUp() { return new GenericCommandCreateBackUp(); }
GenericCommand* RestoreBackUp() { return new GenericCommandRestoreBackUp(); }
GenericCommand* DbgGetBugReport() { return new GenericCommandDbgGetBugReport(); }

}  // namespace

// Empty when no reset came earlier in the list, so a command can return this text directly as its
// refusal.
std::string GenericCommandPlan::AfterReset() const {
  return reset.empty() ? std::string()
                       : "the " + reset + " before it deletes every backup and bug report and ends the program";
}

// The strings are copied, but element and device are kept as plain pointers and must outlive the
// command. An override calls this first, then reads its own attributes.
void GenericCommand::Init(const char* requester, IXML_Node* element, IVnxDevice* device) {
  requester_ = requester != nullptr ? requester : "";
  element_ = element;
  device_ = device;
  cameraId_ = Attribute(element, "CameraId");
}

// A command without a CameraId is meant for whichever camera receives it.
bool GenericCommand::IsForThisCamera() const {
  if (cameraId_.empty()) return true;
  // "abc" is no camera number: it never stands for camera 0.
  if (!AllDigits(cameraId_)) return false;
  const int own = device_ != nullptr ? device_->GetCameraId() : 0;
  // The comparison is by value, so "007" matches camera 7. A number too large for strtoul becomes
  // the largest unsigned long instead of wrapping round to a small id.
  return std::strtoul(cameraId_.c_str(), nullptr, 10) == static_cast<unsigned long>(own);
}

GenericCommandHandlerFactoryImpl* GenericCommandHandlerFactoryImpl::GetInstance() {
  // Built on the first call, once even if several threads arrive together, and never deleted;
  // every type is registered before a caller sees the instance.
  static GenericCommandHandlerFactoryImpl* instance = [] {
    GenericCommandHandlerFactoryImpl* made = new GenericCommandHandlerFactoryImpl();
    made->Register("DeleteFile", CreateDeleteFile);
    made->Register("Reboot", CreateReboot);
    made->Register("Restore", CreateRestore);
    made->Register("Default", CreateDefault);
    made->Register("CreateBackUp", CreateBackUp);
    made->Register("RestoreBackUp", RestoreBackUp);
    made->Register("DbgGetBugReport", DbgGetBugReport);
    return made;
  }();
  return instance;
}

// Null for a null or unregistered name; otherwise a new command on every call, still without
// sender, requester or device until SetSender and Init.
GenericCommand* GenericCommandHandlerFactoryImpl::Create(const char* name) {
  if (name == nullptr) return nullptr;
  auto found = creators_.find(name);
  return found == creators_.end() ? nullptr : found->second();
}

bool GenericCommandHandlerFactoryImpl::Knows(const char* name) const {
  return name != nullptr && creators_.count(name) != 0;
}

bool GenericCommandHandlerFactoryImpl::Register(const char* name, GenericCommandCreator creator) {
  if (name == nullptr || creator == nullptr) return false;
  // emplace does not replace: a name already taken keeps its first creator and the call returns
  // false.
  return creators_.emplace(name, creator).second;
}

// Runs the children in list order. One that is unknown, meant for another camera or failing does
// not stop those after it.
void GenericCommandManager::Execute(const char* requester, IXML_Node* commands, const VnxSender& sender) {
  if (commands == nullptr) return;
  for (int i = 0; i < commands->GetNbChilds(); ++i) ExecuteOne(requester, commands->GetChild(i), sender);
}

// Checks the form of the list only: at least one command, and a known CommandType on each. No
// command is created, and the first fault found is the one returned.
std::string GenericCommandManager::Refusal(IXML_Node* commands) {
  if (commands == nullptr) return "no readable list of commands";
  if (commands->GetNbChilds() == 0) return "no command in <" + std::string(commands->GetNameRef()) + ">";
  const GenericCommandHandlerFactoryImpl* factory = GenericCommandHandlerFactoryImpl::GetInstance();
  for (int i = 0; i < commands->GetNbChilds(); ++i) {
    IXML_Node* child = commands->GetChild(i);
    const char* type = child->GetAttributeStringRef("CommandType");
    if (type == nullptr) return "<" + std::string(child->GetNameRef()) + "> has no CommandType";
    if (!factory->Knows(type)) return "unknown CommandType '" + std::string(type).substr(0, 64) + "'";
  }
  return std::string();
}

// A rehearsal of the list. Order decides: "Restore" followed by a DeleteFile is refused, because
// the plan already holds the reset, whereas the same DeleteFile before the "Restore" adds nothing
// to the undone text and does not block it.
std::string GenericCommandManager::Judge(IXML_Node* commands, const VnxSender& sender) {
  std::string refusal = Refusal(commands);
  GenericCommandPlan plan;
  // The refusal is tested first, which also covers null commands: Refusal has then returned a
  // text, and GetNbChilds is never reached.
  for (int i = 0; refusal.empty() && i < commands->GetNbChilds(); ++i) {
    IXML_Node* child = commands->GetChild(i);
    const char* type = child->GetAttributeStringRef("CommandType");
    std::unique_ptr<GenericCommand> command(GenericCommandHandlerFactoryImpl::GetInstance()->Create(type));
    if (!command) continue;
    command->SetSender(sender);
    command->Init("HTTP", child, device_);
    if (!command->IsForThisCamera()) {
      refusal = CameraMismatch(command->GetCameraId(), device_);
    } else {
      refusal = command->Refusal(&plan);
    }
    // The type is put in front so that the reader of a list with several commands knows which one
    // was refused.
    if (!refusal.empty()) refusal = std::string(type) + ": " + refusal;
  }
  return refusal;
}

void GenericCommandManager::ExecuteOne(const char* requester, IXML_Node* child, const VnxSender& sender) {
  if (child == nullptr) return;
  const char* type = child->GetAttributeStringRef("CommandType");
  if (type == nullptr) return;
  GenericCommand* command = GenericCommandHandlerFactoryImpl::GetInstance()->Create(type);
  if (command == nullptr) {
    LogEventWithName(__FILE__, 1, "system", -1, "GenericCommand", LogTypeError, "GenericCommand Received",
                     "Unknown GenericCommand Type='%.200s'", type);
    return;
  }
  command->SetSender(sender);
  command->Init(requester, child, device_);
  // A command for another camera is only logged; the requester gets no answer from here.
  if (!command->IsForThisCamera()) {
    LogEventWithName(__FILE__, 1, "system", -1, "GenericCommand", LogTypeError, "GenericCommand Received", "%s",
                     CameraMismatch(command->GetCameraId(), device_).c_str());
    delete command;
    return;
  }
  // Logged before the command runs, because a reset ends the process and a line written afterwards
  // might be lost.
  LogEventWithName(__FILE__, 1, "system", -1, "GenericCommand", LogTypeEvent, "GenericCommand Received",
                   "Executing GenericCommand Type='%s' CameraId='%s'", type, command->GetCameraId().c_str());
  // The result is not used: a command that fails has to tell its requester itself, as DeleteFile
  // does.
  command->Execute();
  delete command;
}
