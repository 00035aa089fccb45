#include "messaging/VnxReply.h"

#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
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
  SendVnxMessage(envelope->XmlToStringRef());
  DeleteXMLNode(envelope);
}
