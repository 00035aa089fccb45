// Lets a hub leave an event manager that has no removal: each attachment registers a small forwarder that lives
// as long as the process and calls its hub until Detach, which waits for a notification that is running and
// ensures the hub is never called again. Lock order: the event manager's listener mutex, then a forwarder's mutex.
#pragma once

#include <pthread.h>

#include <vector>

#include "core/EventManager.h"

class HttpStatusRelay {
 public:
  static HttpStatusRelay& Global();

  // Registers a new forwarder to target (not owned) with the manager; the forwarder's handle for Detach.
  int Attach(EventManager* manager, StatusUpdateEventListener* target);
  // Returns once the forwarder calls its target no more.
  void Detach(int handle);

 private:
  class Forwarder : public StatusUpdateEventListener {
   public:
    explicit Forwarder(StatusUpdateEventListener* target);
    void OnStatusUpdate(const std::vector<IXML_Node*>& tags) override;
    void OnSendNotification(const char* name, IXML_Node* node, int mode) override;
    void Clear();

   private:
    pthread_mutex_t mutex_;
    StatusUpdateEventListener* target_;
  };

  HttpStatusRelay();

  pthread_mutex_t mutex_;
  // Never freed: event managers keep pointers to them.
  std::vector<Forwarder*> forwarders_;
};
