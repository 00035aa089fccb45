#include "http/HTTPDeviceControlHandlers.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"
#include "http/HTTPCommManager.h"
#include "http/HTTPConnection.h"
#include "http/Http.h"
#include "http/HttpDeviceServices.h"
#include "http/HttpFileName.h"
#include "http/HttpQueryString.h"
#include "http/HttpReplies.h"
#include "http/HttpRequestBody.h"
#include "messaging/GenericCommand.h"

namespace {

using XmlTree = std::unique_ptr<IXML_Node, int (*)(IXML_Node*)>;

void Answer(HTTPConnection* connection, bool ok) { connection->QueueConst(ok ? ReplyOk : ReplyNok, nullptr, true); }

// "OK" first; the action follows once it has left the connection.
void AnswerThen(HTTPConnection* connection, std::function<void()> action) {
  connection->QueueConst(ReplyOk, nullptr, true);
  connection->RunAfterReply(std::move(action));
}

}  // namespace

void HTTPGetConfigHandler::Process(HTTPConnection* connection) {
  LogRequestReceived(connection, "getconfig", 4);
  HttpDeviceServices* device = connection->GetDevice();
  AnswerWithXml(connection, device ? device->GetConfigXml() : nullptr);
}

HTTPSetConfigHandler::~HTTPSetConfigHandler() { delete[] body_; }

int HTTPSetConfigHandler::Init(int, char* query, const char*, HTTPConnection* connection) {
  ReadRequestBody(connection, query, &body_);
  return 1;
}

void HTTPSetConfigHandler::Process(HTTPConnection* connection) {
  LogRequestReceived(connection, "setconfig", 2);
  HttpDeviceServices* device = connection->GetDevice();
  XmlTree root(body_ ? ImportXMLNode(body_) : nullptr, DeleteXMLNode);
  if (device == nullptr || !root || root->GetNbChilds() == 0) {
    Answer(connection, false);
    if (device != nullptr) device->ApplyDataPushChanges();
    return;
  }
  bool restart = device->ApplyConfigXml(root.get());
  root.reset();
  // Subscribers learn the applied configuration at once; nobody waits for their receivers.
  Http* hub = connection->GetManager() ? connection->GetManager()->GetHub() : nullptr;
  if (hub != nullptr) {
    XmlTree config(device->GetConfigXml(), DeleteXMLNode);
    hub->SendConfigToSubscribers(config.get(), false);
  }
  if (restart) {
    AnswerThen(connection, [device] { device->EndProcess("SetConfig"); });
    return;
  }
  Answer(connection, true);
  device->ApplyDataPushChanges();
}

int HTTPTypedCommand::Init(int, char* query, const char*, HTTPConnection*) {
  ParseQueryString(this, query);
  return 1;
}

void HTTPTypedCommand::OnParam(const char* key, const char* value) {
  if (strcasecmp(key, "type") != 0) return;
  int code = CodeOf(value);
  if (code != 0) {
    code_ = code;
    value_ = value;
  }
}

int HTTPCommand::CodeOf(const char* value) const {
  if (strcasecmp(value, "resetcameramotion") == 0) return 1;
  if (strcasecmp(value, "resetsoftrebootcnt") == 0) return 2;
  return 0;
}

void HTTPCommand::Process(HTTPConnection* connection) {
  LogRequestReceived(connection, "command", 2);
  HttpDeviceServices* device = connection->GetDevice();
  // Only the reset of the soft-reboot counter is known here; an absent counter has nothing to reset, so "OK"
  // (the "resetsoftrebootcnt" word itself answers "NOK" then).
  if (code_ == 2 && device != nullptr) device->ResetSoftRebootCounter();
  Answer(connection, code_ == 2);
}

int HTTPReboot::CodeOf(const char* value) const {
  if (strcasecmp(value, "software") == 0) return 1;
  if (strcasecmp(value, "hardware") == 0) return 2;
  if (strcasecmp(value, "factory") == 0) return 3;
  return 0;
}

void HTTPReboot::Process(HTTPConnection* connection) {
  HttpDeviceServices* device = connection->GetDevice();
  if (code_ == 0) LogRequestReceived(connection, "reboot?type=", 2);
  if (device == nullptr || (code_ != 1 && code_ != 3)) {
    Answer(connection, false);
    return;
  }
  if (code_ == 1) {
    LogRequestReceived(connection, "reboot?type=software", 2);
    AnswerThen(connection, [device] { device->EndProcess("REBOOT_TYPE_SOFTWARE"); });
  } else {
    LogRequestReceived(connection, "reboot?type=factory", 2);
    AnswerThen(connection, [device] {
      device->ResetSettings(1);
      device->StopProcess("REBOOT_TYPE_FACTORY");
    });
  }
}

int HTTPReset::CodeOf(const char* value) const {
  if (strcasecmp(value, "softfactory") == 0) return 1;
  if (strcasecmp(value, "hardfactory") == 0) return 2;
  return 0;
}

void HTTPReset::Process(HTTPConnection* connection) {
  HttpDeviceServices* device = connection->GetDevice();
  if (device == nullptr || code_ == 0) {
    Answer(connection, false);
    return;
  }
  LogRequestReceived(connection, code_ == 1 ? "reset?type=softfactory" : "reset?type=hardfactory", 2);
  // The reset comes before the answer, the end of the process after it.
  device->ResetSettings(code_ == 1 ? 0 : 1);
  AnswerThen(connection, [device] { device->EndProcess("Reset"); });
}

void HTTPResetCameraMove::Process(HTTPConnection* connection) {
  LogRequestReceived(connection, "resetcameramotion", 2);
  Answer(connection, false);
}

void HTTPResetRebootCount::Process(HTTPConnection* connection) {
  LogRequestReceived(connection, "resetsoftrebootcnt", 2);
  HttpDeviceServices* device = connection->GetDevice();
  Answer(connection, device != nullptr && device->ResetSoftRebootCounter());
}

int HTTPDbgKillProcess::Init(int, char* query, const char*, HTTPConnection*) {
  ParseQueryString(this, query);
  return 1;
}

void HTTPDbgKillProcess::OnParam(const char* key, const char* value) {
  if (strcasecmp(key, "name") == 0) {
    name_ = value;
    // A plain process name as the kernel keeps it: at most 15 characters.
    badValue_ = badValue_ || name_.size() > 15 || !IsPlainClientFileName(value);
  } else if (strcasecmp(key, "signal") == 0) {
    int number = -1;
    badValue_ = badValue_ || !ParseDecimalInt(value, &number) || number < 0 || number > 64;
    if (number >= 0 && number <= 64) signal_ = number;
  }
}

void HTTPDbgKillProcess::Process(HTTPConnection* connection) {
  HttpDeviceServices* device = connection->GetDevice();
  if (device == nullptr || badValue_) {
    Answer(connection, false);
    return;
  }
  int signal = signal_;
  if (name_.empty()) {
    AnswerThen(connection, [device, signal] { device->SignalWatchers(signal); });
  } else if (name_ == device->GetProcessName()) {
    AnswerThen(connection, [device, signal] { device->SignalOwnProcess(signal); });
  } else {
    // Any other process is the platform's: asked of its seam, never looked up or signalled from here.
    Answer(connection, device->SignalProcesses(name_, signal));
  }
}

HTTPGenericCommandHandler::~HTTPGenericCommandHandler() { delete[] body_; }

int HTTPGenericCommandHandler::Init(int, char* query, const char*, HTTPConnection* connection) {
  ReadRequestBody(connection, query, &body_);
  return 1;
}

void HTTPGenericCommandHandler::Process(HTTPConnection* connection) {
  XmlTree root(body_ ? ImportXMLNode(body_) : nullptr, DeleteXMLNode);
  char text[64];
  snprintf(text, sizeof(text), "%s - %d number of commands", "Commands", root ? root->GetNbChilds() : 0);
  LogRequestReceived(connection, text, 2);
  HttpDeviceServices* device = connection->GetDevice();
  // A list that would run nothing of what it asks (no body, no command, an element that names no registered
  // command, as "<CreateBackUp />"), or a command of which can already be seen that it would not be carried out
  // (a delete or a restore of an archive that is not there), is refused whole: an "OK" would tell the client it
  // was done, and it cannot be told later.
  std::string refusal = GenericCommandManager::Refusal(root.get());
  if (device != nullptr && refusal.empty()) refusal = device->JudgeGenericCommands(root.get(), connection->GetClientIp());
  if (device == nullptr || !refusal.empty()) {
    LogEventWithName("Dir_Fwk_CommHTTP/Sources/http_cmd_handler", 1, "system", -1, "VexoHTTP", LogTypeError, "Commands",
                     "Commands refused from %s: %s (a list is <Commands><Command CommandType=\"...\" /></Commands>)",
                     connection->GetClientIp().c_str(), device == nullptr ? "no device" : refusal.c_str());
    Answer(connection, false);
    return;
  }
  // The list is acknowledged at once and each command answers through the router.
  Answer(connection, true);
  device->ExecuteGenericCommands(root.get(), connection->GetClientIp());
}

void HTTPGetJSONCloudTemplate::Process(HTTPConnection* connection) {
  HttpDeviceServices* device = connection->GetDevice();
  AnswerWithXml(connection, device ? device->BuildCloudTemplateList() : nullptr);
}
