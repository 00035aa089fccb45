// The HTTP hub: the one object through which the rest of the system reaches the HTTP side (status and
// notifications for subscribers, analysis replies for waiting connections), created by the service thread and
// published in HttpHubPointer while the service runs.
// Lock order: status-send before subscriber and status-cache; clip-list before incident and subscriber;
// public-address before subscriber.
#pragma once

#include <pthread.h>

#include <vector>

#include "core/EventManager.h"

class HttpDeviceServices;

class Http : public StatusUpdateEventListener {
 public:
  explicit Http(HttpDeviceServices* device);
  // Leaves the event manager and the router first, so that no notification reaches a destroyed hub.
  ~Http() override;
  Http(const Http&) = delete;
  Http& operator=(const Http&) = delete;

  // Registers with the device's event manager as a status listener.
  void ListenForStatus();

  void OnStatusUpdate(const std::vector<IXML_Node*>& tags) override;
  void OnSendNotification(const char* name, IXML_Node* node, int mode) override;

  // One pass of the service loop on the hub: subscriber expiry, the public-address push, the new-incident mark.
  void ServicePass();

  pthread_mutex_t* SubscriberMutex() { return &subscriberMutex_; }
  pthread_mutex_t* PublicAddressMutex() { return &publicAddressMutex_; }
  pthread_mutex_t* IncidentMutex() { return &incidentMutex_; }
  pthread_mutex_t* StatusSendMutex() { return &statusSendMutex_; }
  pthread_mutex_t* ClipListMutex() { return &clipListMutex_; }

  // Set when an incident was posted; cleared by the service loop. Under the incident mutex.
  void MarkNewIncident();
  bool HasNewIncidentMark();

  HttpDeviceServices* GetDevice() const { return device_; }

 private:
  HttpDeviceServices* device_;
  pthread_mutex_t subscriberMutex_;
  pthread_mutex_t publicAddressMutex_;
  pthread_mutex_t incidentMutex_;
  pthread_mutex_t statusSendMutex_;
  pthread_mutex_t clipListMutex_;
  bool newIncident_ = false;
  bool listening_ = false;
};
