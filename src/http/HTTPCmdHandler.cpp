/*
 * Holds what the command handlers share: the default Init, the reply for unknown words, XML
 * answers, the image list lock and the request log. AnswerWithXml takes the element over on each
 * path, so a caller must not touch it afterwards.
 */
#include "http/HTTPCmdHandler.h"

#include <string>

#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"
#include "foundation/Logger.h"
#include "http/HTTPCommMessageNotifier.h"
#include "http/HTTPConnection.h"
#include "http/HttpDeviceServices.h"
#include "http/HttpQueryString.h"
#include "http/HttpReplies.h"

namespace {
constexpr const char* kSourceFile = "Dir_Fwk_CommHTTP/Sources/http_cmd_handler";
}

int HTTPCmdHandler::Init(int, char*, const char*, HTTPConnection*) { return 1; }

HTTPUnknownHandler::~HTTPUnknownHandler() { delete[] commandWord_; }

int HTTPUnknownHandler::Init(int, char*, const char* commandWord, HTTPConnection*) {
  // Frees the word of an earlier Init, so a repeated call does not leak.
  delete[] commandWord_;
  commandWord_ = StrDup(commandWord);
  return 1;
}

void HTTPUnknownHandler::Process(HTTPConnection* connection) {
  LogRequestReceived(connection, commandWord_ ? commandWord_ : "", 4);
  connection->QueueConst(ReplyUnknown, nullptr, true);
}

void AnswerWithXml(HTTPConnection* connection, IXML_Node* element) {
  char* text = element ? element->XmlToString() : nullptr;
  DeleteXMLNode(element);
  if (text == nullptr) {
    connection->QueueConst(ReplyNok, nullptr, true);
    return;
  }
  // The queue gets its own copy, because the serialiser's buffer has to go back through
  // DeleteXMLBuffer.
  connection->QueueBody(StrDup(text), nullptr, true);
  DeleteXMLBuffer(text);
}

std::mutex& ImageListMutex() {
  // Never deleted, so no static destructor can destroy it while a connection thread still uses it
  // at exit.
  static std::mutex* building = new std::mutex;
  return *building;
}

void LogRequestReceived(HTTPConnection* connection, const char* commandText, int verbosity) {
  // At logger verbosity 2, "setmask" (2) is recorded and "getmask" (4) returns here, before any
  // text is built.
  if (Logger::GetInstance()->GetVerbosity() < verbosity) return;
  HttpDeviceServices* device = connection->GetDevice();
  std::string ip = device ? device->GetIpAddress() : std::string();
  int port = device ? device->GetHttpPort() : 0;
  LogEventWithName(kSourceFile, verbosity, "system", -1, "VexoHTTP", LogTypeEvent,
                   ("Receive from " + connection->GetClientIp()).c_str(), "http://%s:%d/%s request received from %s:%d",
                   ip.c_str(), port, commandText, connection->GetClientIp().c_str(), connection->GetClientPort());
}
