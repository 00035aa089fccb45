/*
 * Turns an asynchronous message exchange into a blocking call. Request drops old results, arms the
 * flags, sends through the manager and sleeps on a condition variable; OnMessage stores the reply
 * and wakes it, and Abort wakes it without one. The mutex guards the flags and result pointers
 * they share.
 */
#include "analysis/host/GetPtzPresetMaskAndSnapshot.h"

#include <cerrno>
#include <cstring>

#include "analysis/host/OEMXMLMessageManager.h"
#include "core/TwoClockDeadline.h"
#include "foundation/Base64.h"
#include "foundation/Env.h"
#include "foundation/IXML_Node.h"
#include "foundation/Mutex.h"
#include "messaging/VnxText.h"

GetPtzPresetMaskAndSnapshot::GetPtzPresetMaskAndSnapshot(const char* requester, OEMXMLMessageManager* manager)
    : requester_(requester), manager_(manager) {
  MutexInit(&mutex_);
  Env::InitMonotonicCond(&answered_);
}

GetPtzPresetMaskAndSnapshot::~GetPtzPresetMaskAndSnapshot() {
  if (manager_ != nullptr) manager_->Cancel(this);
  Clear();
  CondDestroy(&answered_);
  MutexDestroy(&mutex_);
}

void GetPtzPresetMaskAndSnapshot::Clear() {
  MutexLock(&mutex_);
  delete[] maskBase64_;
  delete[] maskText_;
  delete[] snapshot_;
  // Nulling the pointers makes a second Clear harmless, since delete[] ignores null.
  maskBase64_ = maskText_ = snapshot_ = nullptr;
  MutexUnlock(&mutex_);
}

bool GetPtzPresetMaskAndSnapshot::Request(bool includeMask, bool includeImage) {
  Clear();
  if (manager_ == nullptr || requester_ == nullptr) return false;
  MutexLock(&mutex_);
  // Armed before sending: a reply that arrives before the send call returns would otherwise be
  // ignored.
  waiting_ = true;
  replied_ = false;
  aborted_ = false;
  MutexUnlock(&mutex_);

  bool sent = manager_->GetCurPtzPresetMaskAndImage(requester_, includeMask, includeImage, this) != 0;
  // The reply comes with a frame: the kernel's clock ends the wait too once the frame clock stands still.
  const TwoClockDeadline deadline(manager_->WaiterLifetimeMs() * 1000000LL);
  MutexLock(&mutex_);
  // The flags are rechecked after each wake-up, which may be spurious, and a reply that is already
  // in skips the wait.
  while (sent && !replied_ && !aborted_) {
    if (deadline.Wait(&answered_, &mutex_) == ETIMEDOUT) break;
  }
  waiting_ = false;  // from here on a late reply is ignored
  // Read under the lock, so a reply that lands just as the deadline passes still counts.
  bool answered = replied_;
  MutexUnlock(&mutex_);
  // Without a reply the waiter is still registered: withdraw it so the name is free and nothing calls us later.
  manager_->Cancel(this);

  if (!answered) {
    Clear();
    return false;
  }
  MutexLock(&mutex_);
  // OnMessage cannot replace maskText_ here, because waiting_ is already false. A reply without a
  // mask leaves maskBase64_ null and still succeeds.
  if (maskText_ != nullptr) maskBase64_ = Base64::Encode(maskText_, std::strlen(maskText_), nullptr);
  MutexUnlock(&mutex_);
  return true;
}

void GetPtzPresetMaskAndSnapshot::Abort() {
  MutexLock(&mutex_);
  // An Abort outside a wait leaves no mark, so it does not end a later Request.
  if (waiting_) {
    aborted_ = true;
    CondBroadcast(&answered_);
  }
  MutexUnlock(&mutex_);
}

void GetPtzPresetMaskAndSnapshot::OnMessage(const char* elementName, const char* dest, IXML_Node* element) {
  if (elementName == nullptr || dest == nullptr || element == nullptr || requester_ == nullptr) return;
  if (std::strcmp(dest, requester_) != 0 || std::strcmp(elementName, "PtzPreset") != 0) return;
  MutexLock(&mutex_);
  // Only the first reply is taken; a second would overwrite the owned pointers and leak their
  // texts.
  if (waiting_ && !replied_) {
    IXML_Node* mask = element->GetChildByName("Mask");
    IXML_Node* snapshot = element->GetChildByName("SnapshotBase64");
    if (mask != nullptr) maskText_ = AdoptXmlText(mask->XmlToString());
    if (snapshot != nullptr) snapshot_ = AdoptXmlText(snapshot->GetText());
    replied_ = true;
    CondBroadcast(&answered_);
  }
  MutexUnlock(&mutex_);
}
