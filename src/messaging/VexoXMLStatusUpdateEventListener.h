// Turns every status update and notification of the event manager into a VNX message to every client: a "Status"
// element holding the changed Tags, or the notification element itself. Runs on the publishing thread inside the
// event manager's lock and serialises itself; the given nodes stay their owners' and are unlinked after each send.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/EventManager.h"

class IXML_Node;

class VexoXMLStatusUpdateEventListener : public StatusUpdateEventListener {
 public:
  // deviceName: the "source" of every message it sends.
  explicit VexoXMLStatusUpdateEventListener(const std::string& deviceName);
  ~VexoXMLStatusUpdateEventListener() override;
  VexoXMLStatusUpdateEventListener(const VexoXMLStatusUpdateEventListener&) = delete;
  VexoXMLStatusUpdateEventListener& operator=(const VexoXMLStatusUpdateEventListener&) = delete;

  void OnStatusUpdate(const std::vector<IXML_Node*>& tags) override;
  void OnSendNotification(const char* name, IXML_Node* node, int mode) override;

 private:
  std::mutex lock_;
  IXML_Node* envelope_;  // GUARDED_BY(lock_); "VNX" with "source", no "dest"
  IXML_Node* status_;    // GUARDED_BY(lock_); "Status"
};
