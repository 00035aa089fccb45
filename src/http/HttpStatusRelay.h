// A status listener that lives as long as the process and forwards to the current hub, so that a hub can leave
// an event manager that has no removal: Attach registers the relay once per event manager, Detach waits for a
// notification that is running and ensures the hub is never called again.
// Lock order: the event manager's listener mutex, then the relay's mutex.
#pragma once

#include <pthread.h>

#include <set>
#include <vector>

#include "core/EventManager.h"

class HttpStatusRelay : public StatusUpdateEventListener {
 public:
  static HttpStatusRelay& Global();

  // Sends the manager's notifications to target (not owned) until Detach.
  void Attach(EventManager* manager, StatusUpdateEventListener* target);
  // Returns once no notification reaches target any more.
  void Detach(StatusUpdateEventListener* target);

  void OnStatusUpdate(const std::vector<IXML_Node*>& tags) override;
  void OnSendNotification(const char* name, IXML_Node* node, int mode) override;

 private:
  HttpStatusRelay();

  pthread_mutex_t mutex_;
  std::set<EventManager*> registered_;
  StatusUpdateEventListener* target_ = nullptr;
};
