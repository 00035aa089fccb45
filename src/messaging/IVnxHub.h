// What the messaging layer needs of the HTTP interface's hub, which exists only while the HTTP service runs. The
// HTTP side registers it once its hub exists and removes it before the hub goes; messaging never owns it.
#pragma once

class IXML_Node;

class IVnxHub {
 public:
  virtual ~IVnxHub() = default;
  // Posts the configuration (the caller's, not kept) to the HTTP subscribers without waiting.
  virtual void SendConfigToSubscribers(IXML_Node* config) = 0;
  // Recorded clips the hub lists, counted under its own lock.
  virtual int CountVideoClips() = 0;
  virtual bool HasFailingSubscriber() = 0;
};

// Registers the hub (null removes it). Any thread.
void SetVnxHub(IVnxHub* hub);
// The registered hub or null.
IVnxHub* GetVnxHub();
