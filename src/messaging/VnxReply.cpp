#include "messaging/VnxReply.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"
#include "foundation/Logger.h"
#include "messaging/SendVnxMessage.h"

IXML_Node* NewVnxElement(const char* name) { return CreateXMLNode(name, nullptr); }

void SendVnxReply(const char* deviceName, const char* requester, IXML_Node* answer) {
  if (answer == nullptr) return;
  IXML_Node* envelope = CreateXMLNode("VNX", nullptr);
  if (envelope == nullptr) {
    DeleteXMLNode(answer);
    return;
  }
  envelope->SetAttribute("source", deviceName != nullptr ? deviceName : "");
  if (requester != nullptr && *requester != '\0') envelope->SetAttribute("dest", requester);
  envelope->AddChild(answer);
  // Routed as the tree it is: parsing its own text again cost as much as building a "GetConfig" answer.
  SendVnxParsedMessage(envelope, envelope->XmlToStringRef());
  DeleteXMLNode(envelope);
}

void LogVnxCommand(int level, const char* requester, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogVnxCommandV(level, requester, format, args);
  va_end(args);
}

void LogVnxCommandV(int level, const char* requester, const char* format, va_list args) {
  if (level > Logger::GetInstance()->GetVerbosity()) return;
  const std::string eventName = std::string("Receive from ") + (requester != nullptr ? requester : "");
  // The command's own format is the cause a client's repeated commands are counted under.
  LogEventWithNameV(__FILE__, level, "system", -1, "VexoXML", LogTypeEvent, eventName.c_str(), format, args);
}
