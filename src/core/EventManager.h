// The fan-out of status: registered listeners receive every published status update and notification, in
// registration order, on the publishing thread and with the listener-list mutex held. Thread-safe; a listener
// leaves with RemoveListener before it is destroyed.
#pragma once

#include <pthread.h>

#include <vector>

class IXML_Node;

class StatusUpdateEventListener {
 public:
  virtual ~StatusUpdateEventListener() = default;
  // Changed status Tags; they stay their sources' and may be linked elsewhere only until the next update.
  virtual void OnStatusUpdate(const std::vector<IXML_Node*>& tags) = 0;
  // A notification element (the caller's) with its name and subscription mode.
  virtual void OnSendNotification(const char* name, IXML_Node* node, int mode) = 0;
};

class EventManager {
 public:
  EventManager();
  virtual ~EventManager();
  EventManager(const EventManager&) = delete;
  EventManager& operator=(const EventManager&) = delete;

  // Appends a listener (not owned). A listener must not call back into this manager.
  void AddListener(StatusUpdateEventListener* listener);
  // Removes every registration of the listener. Waits for a notification that is running on another thread, so
  // the listener is never called once this returns; never to be called from a notification.
  void RemoveListener(StatusUpdateEventListener* listener);
  void NotifyStatus(const std::vector<IXML_Node*>& tags);
  void NotifyEvent(const char* name, IXML_Node* node, int mode);

 private:
  std::vector<StatusUpdateEventListener*> listeners_;
  pthread_mutex_t mutex_;
};
