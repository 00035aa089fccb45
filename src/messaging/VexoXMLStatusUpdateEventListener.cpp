#include "messaging/VexoXMLStatusUpdateEventListener.h"

#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "messaging/SendVnxMessage.h"

VexoXMLStatusUpdateEventListener::VexoXMLStatusUpdateEventListener(const std::string& deviceName)
    : envelope_(CreateXMLNode("VNX", nullptr)), status_(CreateXMLNode("Status", nullptr)) {
  if (envelope_ != nullptr) envelope_->SetAttribute("source", deviceName.c_str());
}

VexoXMLStatusUpdateEventListener::~VexoXMLStatusUpdateEventListener() {
  if (envelope_ != nullptr) envelope_->RemoveChilds();
  if (status_ != nullptr) status_->RemoveChilds();
  DeleteXMLNode(envelope_);
  DeleteXMLNode(status_);
}

void VexoXMLStatusUpdateEventListener::OnStatusUpdate(const std::vector<IXML_Node*>& tags) {
  std::lock_guard<std::mutex> guard(lock_);
  if (envelope_ == nullptr || status_ == nullptr) return;
  envelope_->RemoveChilds();
  status_->RemoveChilds();
  envelope_->AddChild(status_);
  for (IXML_Node* tag : tags) {
    if (tag != nullptr) status_->AddChild(tag);
  }
  // A "Status" has no hand-off that changes it, so the tree goes as it is.
  SendVnxParsedMessage(envelope_, envelope_->XmlToStringRef());
  // The tags stay their sources'; nothing of theirs is left linked here once the message is out.
  status_->RemoveChilds();
  envelope_->RemoveChilds();
}

void VexoXMLStatusUpdateEventListener::OnSendNotification(const char*, IXML_Node* node, int) {
  std::lock_guard<std::mutex> guard(lock_);
  if (envelope_ == nullptr || node == nullptr) return;
  envelope_->RemoveChilds();
  envelope_->AddChild(node);
  // Routed from its text: the hand-offs may change what they route, and the node stays its owner's.
  SendVnxMessage(envelope_->XmlToStringRef());
  envelope_->RemoveChilds();
}
