/*
 * Keeps a list of listener pointers and calls them one after another; a single mutex covers both
 * changes to the list and a whole fan-out, so the list never changes under a running loop.
 */
#include "core/EventManager.h"

#include <algorithm>

#include "foundation/Mutex.h"

EventManager::EventManager() { MutexInit(&mutex_); }

EventManager::~EventManager() { MutexDestroy(&mutex_); }

void EventManager::AddListener(StatusUpdateEventListener* listener) {
  // Null is dropped here because the notification loops dereference without checking. Duplicates
  // are kept: a listener added twice is called twice.
  if (!listener) return;
  MutexLock(&mutex_);
  listeners_.push_back(listener);
  MutexUnlock(&mutex_);
}

void EventManager::RemoveListener(StatusUpdateEventListener* listener) {
  // Notifications hold the mutex for their whole fan-out, so taking it waits for a running one.
  MutexLock(&mutex_);
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
  MutexUnlock(&mutex_);
}

void EventManager::NotifyStatus(const std::vector<IXML_Node*>& tags) {
  MutexLock(&mutex_);
  for (StatusUpdateEventListener* listener : listeners_) listener->OnStatusUpdate(tags);
  MutexUnlock(&mutex_);
}

void EventManager::NotifyEvent(const char* name, IXML_Node* node, int mode) {
  MutexLock(&mutex_);
  for (StatusUpdateEventListener* listener : listeners_) listener->OnSendNotification(name, node, mode);
  MutexUnlock(&mutex_);
}
