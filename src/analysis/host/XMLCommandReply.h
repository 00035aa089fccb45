// Replies of the analysis command handlers: the request's parts, and VNX answers from the instance's name,
// addressed to the requester ("dest" = its "source") only when asked and when the request named one.
#pragma once

class IXML_Node;
class XMLCommandContext;

class XMLCommandReply {
 public:
  // The request's first child (the command element), or null.
  static IXML_Node* Command(XMLCommandContext* context);
  // The requester's "source" on the VNX root; "" when absent.
  static const char* RequestSource(XMLCommandContext* context);
  // A non-empty attribute text of element, else null.
  static const char* NonEmpty(IXML_Node* element, const char* name);
  // A new VNX message of the instance; with toRequester it carries the requester as "dest" when known.
  static IXML_Node* NewMessage(XMLCommandContext* context, bool toRequester);
  // Sends a VNX message with child (taken over) as its only child.
  static void SendChild(XMLCommandContext* context, IXML_Node* child, bool toRequester);
  // Sends a VNX message with "status" on its root and no child.
  static void SendStatus(XMLCommandContext* context, const char* status, bool toRequester);
  // "status" "Error" to the requester.
  static void SendError(XMLCommandContext* context) { SendStatus(context, "Error", true); }
};
