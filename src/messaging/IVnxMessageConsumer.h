// A local consumer of outgoing VNX messages, registered with the router under a message kind (the first child's
// name); the router shows it every message of that kind on the sender's thread, before any network client gets it.
#pragma once

class IXML_Node;

class IVnxMessageConsumer {
 public:
  virtual ~IVnxMessageConsumer() = default;
  // kind: the first child's name; dest: the root's "dest" attribute, null when it has none; element: that first
  // child, valid only during the call (an "Incident" consumer may find its image already dropped, see
  // VnxIncidentImage).
  virtual void OnVnxMessage(const char* kind, const char* dest, IXML_Node* element) = 0;
};
