// Generic commands: named device commands sent inside a "Commands" element (one child per command, its name in
// "CommandType"), by XML-over-TCP clients (requester = the message's "source", sender its connection) and by the
// HTTP interface (requester "HTTP", sender the client's address). The registry is filled at start and only read
// afterwards; Execute runs on the caller's thread.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/VexoString.h"
#include "messaging/IVnxBackupManager.h"
#include "messaging/VnxSender.h"

class IVnxDevice;
class IXML_Node;

// What the commands before one in a list will have done when it runs, as the list is judged before it runs.
struct GenericCommandPlan {
  // Archives deleted ("<folder>/<name>").
  std::set<std::string> deleted;
  // Archives a restore names: deleting one would leave that restore nothing.
  std::set<std::string> restored;
  // The creates and restores asked, in order.
  std::vector<VnxBackupAsk> asks;
  // The reset ("Restore", "Default") asked first, empty when none: it refuses every backup request waiting, deletes
  // every backup and bug report, and ends the program.
  std::string reset;
  // The first command whose outcome a reset after it would undo (a create, a restore, a bug report), empty when none.
  std::string undone;

  // For a backup, restore or delete, which a reset before it leaves nothing to do: why, empty when no reset came.
  std::string AfterReset() const;
  // A command whose outcome a later reset would undo is taken.
  void Undoable(const char* type) {
    if (undone.empty()) undone = type;
  }
};

class GenericCommand {
 public:
  virtual ~GenericCommand() = default;
  // Keeps the requester, the device and "CameraId"; subclasses read their attributes after calling it. element
  // stays valid while the command runs.
  virtual void Init(const char* requester, IXML_Node* element, IVnxDevice* device);
  virtual int Execute() = 0;
  // What can be judged when the command is taken, before it runs (after Init and SetSender), the commands before it
  // in its list having done what plan says (which it adds to): why it would not be carried out, empty when it may
  // be. For a client answered before its commands run (HTTP).
  virtual std::string Refusal(GenericCommandPlan* /*plan*/) const { return std::string(); }

  // Who sent the command (before Init); unknown when never set.
  void SetSender(const VnxSender& sender) { sender_ = sender; }
  const std::string& GetCameraId() const { return cameraId_; }
  // True when the camera id is empty or, all decimal digits, equals the device's camera id.
  bool IsForThisCamera() const;

 protected:
  std::string requester_;
  VnxSender sender_;
  std::string cameraId_;
  IXML_Node* element_ = nullptr;
  IVnxDevice* device_ = nullptr;
};

using GenericCommandCreator = GenericCommand* (*)();

class GenericCommandHandlerFactory {
 public:
  virtual ~GenericCommandHandlerFactory() = default;
  virtual GenericCommand* Create(const char* name) = 0;
  virtual bool Register(const char* name, GenericCommandCreator creator) = 0;
};

class GenericCommandHandlerFactoryImpl : public GenericCommandHandlerFactory {
 public:
  // The process-wide registry, made on first use with the commands of the messaging layer ("DeleteFile",
  // "Reboot", "Restore", "Default", "CreateBackUp", "RestoreBackUp") already in it.
  static GenericCommandHandlerFactoryImpl* GetInstance();

  // A new command (caller owns it) for exactly that name; null when none is registered.
  GenericCommand* Create(const char* name) override;
  // name is kept, not copied. The first registration of a name stays (false for later ones and for nulls).
  bool Register(const char* name, GenericCommandCreator creator) override;
  // Whether a command of exactly that name is registered.
  bool Knows(const char* name) const;

 private:
  std::map<const char*, GenericCommandCreator, CStrLess> creators_;
};

// One static object per command of another part registers it before main(). It must live in a file the program
// links for another reason (a static library drops unreferenced objects), or the part calls Register at start.
struct GenericCommandRegistration {
  GenericCommandRegistration(const char* name, GenericCommandCreator creator) {
    GenericCommandHandlerFactoryImpl::GetInstance()->Register(name, creator);
  }
};

class GenericCommandManager {
 public:
  explicit GenericCommandManager(IVnxDevice* device) : device_(device) {}
  virtual ~GenericCommandManager() = default;

  // Runs every child of the "Commands" element in order: no "CommandType": skipped; unknown: Error record; a
  // "CameraId" for another camera: Error record; otherwise logged, executed (knowing its sender) and deleted.
  void Execute(const char* requester, IXML_Node* commands, const VnxSender& sender = VnxSender());
  // One child of a "Commands" element, as Execute runs each; null does nothing.
  void ExecuteOne(const char* requester, IXML_Node* child, const VnxSender& sender = VnxSender());
  // Why a list would run nothing of what it asks, for a client that is answered before it runs: no list, no
  // child, or a child without a registered "CommandType" (the element's name is no command type). Empty when
  // every child names a registered command.
  static std::string Refusal(IXML_Node* commands);
  // Refusal, then each command, in order, as it will run for that sender after the ones before it: one meant for
  // another camera, and each command's own judgement (an archive that is not there or that a command before it
  // deletes, a name that is no archive's, a backup request the backups would refuse, a backup, restore or delete
  // after a reset, a reset after a backup, restore or bug report it would undo): the first reason the list would not
  // be carried out whole, empty when it may be.
  std::string Judge(IXML_Node* commands, const VnxSender& sender = VnxSender());

 private:
  IVnxDevice* device_;
};
