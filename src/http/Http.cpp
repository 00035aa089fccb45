#include "http/Http.h"

#include "http/HttpDeviceServices.h"
#include "http/HttpStatusRelay.h"

Http::Http(HttpDeviceServices* device) : device_(device) {
  pthread_mutex_init(&subscriberMutex_, nullptr);
  pthread_mutex_init(&publicAddressMutex_, nullptr);
  pthread_mutex_init(&incidentMutex_, nullptr);
  pthread_mutex_init(&statusSendMutex_, nullptr);
  pthread_mutex_init(&clipListMutex_, nullptr);
}

Http::~Http() {
  if (listening_) HttpStatusRelay::Global().Detach(this);
  pthread_mutex_destroy(&clipListMutex_);
  pthread_mutex_destroy(&statusSendMutex_);
  pthread_mutex_destroy(&incidentMutex_);
  pthread_mutex_destroy(&publicAddressMutex_);
  pthread_mutex_destroy(&subscriberMutex_);
}

void Http::ListenForStatus() {
  EventManager* manager = device_ ? device_->GetEventManager() : nullptr;
  if (manager == nullptr) return;
  HttpStatusRelay::Global().Attach(manager, this);
  listening_ = true;
}

void Http::OnStatusUpdate(const std::vector<IXML_Node*>&) {}

void Http::OnSendNotification(const char*, IXML_Node*, int) {}

void Http::ServicePass() {
  pthread_mutex_lock(&incidentMutex_);
  newIncident_ = false;
  pthread_mutex_unlock(&incidentMutex_);
}

void Http::MarkNewIncident() {
  pthread_mutex_lock(&incidentMutex_);
  newIncident_ = true;
  pthread_mutex_unlock(&incidentMutex_);
}

bool Http::HasNewIncidentMark() {
  pthread_mutex_lock(&incidentMutex_);
  bool mark = newIncident_;
  pthread_mutex_unlock(&incidentMutex_);
  return mark;
}
