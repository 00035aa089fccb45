/*
 * Reads the parts of a request that handlers need and builds the answers to it. Both senders get
 * their message from NewMessage, fill it, send it through the instance and then delete it. A
 * request may be null, but the context and its instance must be set before a message is built.
 */
#include "analysis/host/XMLCommandReply.h"

#include <memory>

#include "analysis/host/XMLCommandContext.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"

IXML_Node* XMLCommandReply::Command(XMLCommandContext* context) {
  return context->request != nullptr ? context->request->GetChild(0) : nullptr;
}

const char* XMLCommandReply::RequestSource(XMLCommandContext* context) {
  const char* source = context->request != nullptr ? context->request->GetAttributeStringRef("source") : nullptr;
  return source != nullptr ? source : "";
}

const char* XMLCommandReply::NonEmpty(IXML_Node* element, const char* name) {
  const char* text = element != nullptr ? element->GetAttributeStringRef(name) : nullptr;
  return text != nullptr && text[0] != '\0' ? text : nullptr;
}

IXML_Node* XMLCommandReply::NewMessage(XMLCommandContext* context, bool toRequester) {
  IXML_Node* message = context->instance->NewMessage();
  const char* source = RequestSource(context);
  // Without a known source the message still goes out, only without "dest".
  if (toRequester && message != nullptr && source[0] != '\0') message->SetAttribute("dest", source);
  return message;
}

void XMLCommandReply::SendChild(XMLCommandContext* context, IXML_Node* child, bool toRequester) {
  std::unique_ptr<IXML_Node, decltype(&DeleteXMLNode)> message(NewMessage(context, toRequester), DeleteXMLNode);
  if (!message) {
    // The child was handed over on entry, so it must be freed here too or it would leak.
    DeleteXMLNode(child);
    return;
  }
  message->AddChild(child);
  // Send gets a plain pointer; the message is deleted when this function returns.
  context->instance->Send(message.get());
}

void XMLCommandReply::SendStatus(XMLCommandContext* context, const char* status, bool toRequester) {
  std::unique_ptr<IXML_Node, decltype(&DeleteXMLNode)> message(NewMessage(context, toRequester), DeleteXMLNode);
  if (!message) return;
  message->SetAttribute("status", status);
  context->instance->Send(message.get());
}
