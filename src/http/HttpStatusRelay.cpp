#include "http/HttpStatusRelay.h"

HttpStatusRelay& HttpStatusRelay::Global() {
  // Never destroyed: event managers keep a pointer to it for their whole life.
  static HttpStatusRelay* relay = new HttpStatusRelay;
  return *relay;
}

HttpStatusRelay::HttpStatusRelay() { pthread_mutex_init(&mutex_, nullptr); }

void HttpStatusRelay::Attach(EventManager* manager, StatusUpdateEventListener* target) {
  pthread_mutex_lock(&mutex_);
  bool fresh = manager != nullptr && registered_.insert(manager).second;
  target_ = target;
  pthread_mutex_unlock(&mutex_);
  // Outside the relay mutex: the event manager takes its own mutex, which comes first in the lock order.
  if (fresh) manager->AddListener(this);
}

void HttpStatusRelay::Detach(StatusUpdateEventListener* target) {
  pthread_mutex_lock(&mutex_);
  if (target_ == target) target_ = nullptr;
  pthread_mutex_unlock(&mutex_);
}

void HttpStatusRelay::OnStatusUpdate(const std::vector<IXML_Node*>& tags) {
  pthread_mutex_lock(&mutex_);
  if (target_ != nullptr) target_->OnStatusUpdate(tags);
  pthread_mutex_unlock(&mutex_);
}

void HttpStatusRelay::OnSendNotification(const char* name, IXML_Node* node, int mode) {
  pthread_mutex_lock(&mutex_);
  if (target_ != nullptr) target_->OnSendNotification(name, node, mode);
  pthread_mutex_unlock(&mutex_);
}
