/*
 * Puts a process-lived forwarder between an event manager and a hub. Attach stores the forwarder
 * and registers it, notifications pass through it to the target, and Detach turns it into a no-op
 * by clearing that target. The relay's mutex guards only the list, while each forwarder's own
 * mutex guards its target.
 */
#include "http/HttpStatusRelay.h"

HttpStatusRelay& HttpStatusRelay::Global() {
  static HttpStatusRelay* relay = new HttpStatusRelay;
  return *relay;
}

HttpStatusRelay::HttpStatusRelay() { pthread_mutex_init(&mutex_, nullptr); }

HttpStatusRelay::Forwarder::Forwarder(StatusUpdateEventListener* target) : target_(target) {
  pthread_mutex_init(&mutex_, nullptr);
}

void HttpStatusRelay::Forwarder::OnStatusUpdate(const std::vector<IXML_Node*>& tags) {
  pthread_mutex_lock(&mutex_);
  // Calling under the mutex makes Clear wait for a running notification, so a target must not
  // detach itself from inside this call.
  if (target_ != nullptr) target_->OnStatusUpdate(tags);
  pthread_mutex_unlock(&mutex_);
}

void HttpStatusRelay::Forwarder::OnSendNotification(const char* name, IXML_Node* node, int mode) {
  pthread_mutex_lock(&mutex_);
  if (target_ != nullptr) target_->OnSendNotification(name, node, mode);
  pthread_mutex_unlock(&mutex_);
}

void HttpStatusRelay::Forwarder::Clear() {
  pthread_mutex_lock(&mutex_);
  target_ = nullptr;
  pthread_mutex_unlock(&mutex_);
}

int HttpStatusRelay::Attach(EventManager* manager, StatusUpdateEventListener* target) {
  if (manager == nullptr) return -1;
  Forwarder* forwarder = new Forwarder(target);
  pthread_mutex_lock(&mutex_);
  forwarders_.push_back(forwarder);
  // The index stays valid because entries are never erased: the first attachment gets 0.
  int handle = static_cast<int>(forwarders_.size()) - 1;
  pthread_mutex_unlock(&mutex_);
  // Outside the relay mutex: the event manager takes its own mutex, which comes first in the lock order.
  manager->AddListener(forwarder);
  return handle;
}

void HttpStatusRelay::Detach(int handle) {
  pthread_mutex_lock(&mutex_);
  Forwarder* forwarder = handle >= 0 && handle < static_cast<int>(forwarders_.size()) ? forwarders_[handle] : nullptr;
  pthread_mutex_unlock(&mutex_);
  if (forwarder != nullptr) forwarder->Clear();
}
