/*
 * Turns requests into XML text for the command queue and matches each reply to its waiters by
 * requester name. Every request method ends in SendRequest, which registers the waiter and then
 * queues the text, or joins a request already outstanding under that name. Replies reach Dispatch
 * through OnVnxMessage or the reply methods, which call and remove the matching waiters. The four
 * waiter lists each have their own mutex, so a slow callback holds up only its own list. Waiters
 * also leave by expiry or Cancel, and callbacks remain their owners' property.
 */
#include "analysis/host/OEMXMLMessageManager.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/ImageProcessingCommandQueue.h"
#include "core/LogAccessors.h"
#include "foundation/CXml.h"
#include "foundation/Env.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"
#include "foundation/Mutex.h"
#include "messaging/SendVnxMessage.h"
#include "messaging/VnxText.h"

namespace {

// The envelope of every request: from the requester to the device, which is also the analysis' source name.
IXML_Node* NewRequest(const char* requester) {
  // The requester name written as "source" is also the key its waiter is stored under; Dispatch
  // compares it with the reply's "dest".
  IXML_Node* root = CreateXMLNode("VNX", nullptr);
  if (root == nullptr) return nullptr;
  root->SetAttribute("source", requester);
  root->SetAttribute("dest", GetLogDeviceName().c_str());
  return root;
}

// Takes the tree; a new[] text of it (the form the command queue owns), null when memory ran out.
char* TakeText(IXML_Node* root) {
  // A null tree gives a null text, which SendRequest turns into a return of 0, so callers need no
  // check of their own.
  if (root == nullptr) return nullptr;
  char* text = AdoptXmlText(root->XmlToString());
  DeleteXMLNode(root);
  return text;
}

// Only null leaves the attribute out; an empty string is still written.
void SetIfGiven(IXML_Node* node, const char* name, const char* value) {
  if (value != nullptr) node->SetAttribute(name, value);
}

// A child named kind under a new envelope, or null.
IXML_Node* NewRequestWith(const char* requester, const char* kind, IXML_Node** child) {
  // On success the child belongs to the returned root, and the pointer is good only until TakeText
  // deletes the tree, so attributes must be set before that.
  IXML_Node* root = NewRequest(requester);
  if (root == nullptr) return nullptr;
  *child = CreateXMLNode(kind, nullptr);
  if (*child == nullptr || root->AddChild(*child) == 0) {
    // The root did not take the child, so deleting the root alone would leak it.
    DeleteXMLNode(*child);
    DeleteXMLNode(root);
    return nullptr;
  }
  return root;
}

bool Valid(const char* requester) { return requester != nullptr && requester[0] != '\0'; }

}  // namespace

OEMXMLMessageManager::OEMXMLMessageManager(ImageProcessingCommandQueue* queue, int64_t waiterLifetimeMs)
    : queue_(queue != nullptr ? queue : &ImageProcessingCommandQueue::Global()),
      waiterLifetimeMs_(waiterLifetimeMs) {
  for (WaiterList* list : {&curImage_, &configAndMask_, &trigger_, &ptzPreset_}) MutexInit(&list->mutex);
}

// Takes no lock and does not unregister from the router, so DetachFromRouter must come first and
// no other thread may still be using the manager. The callbacks themselves are not deleted.
OEMXMLMessageManager::~OEMXMLMessageManager() {
  for (WaiterList* list : {&curImage_, &configAndMask_, &trigger_, &ptzPreset_}) {
    for (PendingRequests* waiter : list->waiters) delete waiter;
    MutexDestroy(&list->mutex);
  }
}

// Takes over text, which is either handed to the queue or deleted when the request joins another.
// The name alone decides on joining, so a joiner's own attributes never reach the analysis. A null
// callback stores no waiter and therefore does not hold the name for later requests.
int OEMXMLMessageManager::SendRequest(const char* requester, char* text, OEMXMLMessageCallBack* callback,
                                      WaiterList& list) {
  if (text == nullptr) return 0;
  int64_t now = Env::Clock().MonotonicNs();
  PendingRequests* waiter =
      callback != nullptr ? new PendingRequests(requester, callback, now + waiterLifetimeMs_ * 1000000LL) : nullptr;
  bool outstanding = false;
  MutexLock(&list.mutex);
  // Sweeping before the search keeps a lost request from counting as outstanding. With the default
  // 10 s lifetime, a request made at 0 s and joined at 7 s expires for both at 10 s, and the next
  // one is queued afresh.
  SweepExpired(list, now);
  for (PendingRequests* other : list.waiters) {
    if (!other->name.Equals(requester)) continue;
    // A joiner lives as long as the request it waits on, so joiners never keep a lost request's name taken.
    if (waiter != nullptr) waiter->expiresNs = other->expiresNs;
    outstanding = true;
  }
  // The waiter must be in the list before the text is queued, because the reply may arrive on
  // another thread before Append returns.
  if (waiter != nullptr) list.waiters.push_back(waiter);
  MutexUnlock(&list.mutex);

  if (outstanding) {
    // The outstanding request's reply reaches every waiter of this name.
    delete[] text;
    return 1;
  }
  if (queue_->Append(text)) return 1;
  // Refused: nothing will answer, so the waiter must not stay and hold the name.
  // A reply or a Cancel may have taken it meanwhile, and then deleted it.
  if (waiter != nullptr) {
    MutexLock(&list.mutex);
    // The search compares pointers without following them, since the waiter may already be
    // deleted; only one still in the list may be freed here.
    auto it = std::find(list.waiters.begin(), list.waiters.end(), waiter);
    if (it != list.waiters.end()) {
      list.waiters.erase(it);
      delete waiter;
    }
    MutexUnlock(&list.mutex);
  }
  return 0;
}

// Expiry is only logged: the callback is not told, so an owner that waits needs its own time
// limit. A waiter whose deadline equals nowNs is already dropped.
void OEMXMLMessageManager::SweepExpired(WaiterList& list, int64_t nowNs) {
  for (auto it = list.waiters.begin(); it != list.waiters.end();) {
    if ((*it)->expiresNs <= nowNs) {
      LogEvent(__FILE__, 2, "system", -1, "OEM", LogTypeError, 0, "No analysis reply for %s: request dropped",
               (*it)->name.CStr());
      delete *it;
      it = list.waiters.erase(it);
    } else {
      ++it;
    }
  }
}

int OEMXMLMessageManager::RequestCurImage(const char* requester, const char* quality, const char* presetName,
                                          OEMXMLMessageCallBack* callback) {
  if (!Valid(requester)) return 0;
  IXML_Node* child = nullptr;
  IXML_Node* root = NewRequestWith(requester, "ReqCurImage", &child);
  if (root == nullptr) return 0;
  SetIfGiven(child, "quality", quality);
  SetIfGiven(child, "presetname", presetName);
  return SendRequest(requester, TakeText(root), callback, curImage_);
}

int OEMXMLMessageManager::SendMaskFile(const char* requester, const char* fileName, const char* presetName,
                                       const char* maskText, OEMXMLMessageCallBack* callback) {
  if (!Valid(requester)) return 0;
  // The text is parsed before anything is queued, so a mask that cannot be parsed or has no child
  // element is logged and refused here.
  IXML_Node* mask = maskText != nullptr && maskText[0] != '\0' ? ImportXMLNode(maskText) : nullptr;
  if (mask == nullptr || mask->GetNbChilds() < 1) {
    DeleteXMLNode(mask);
    LogEvent(__FILE__, 1, "system", -1, "OEM", LogTypeError, 631, "Invalid mask file sent via %s", requester);
    return 0;
  }
  IXML_Node* root = NewRequest(requester);
  if (root == nullptr || root->AddChild(mask) == 0) {
    DeleteXMLNode(mask);
    DeleteXMLNode(root);
    return 0;
  }
  // Unlike in the other requests, these attributes go on the envelope, leaving the client's mask
  // element as it was sent.
  SetIfGiven(root, "filename", fileName);
  SetIfGiven(root, "presetname", presetName);
  return SendRequest(requester, TakeText(root), callback, configAndMask_);
}

int OEMXMLMessageManager::RequestConfig(const char* requester, const char* fileName, const char* presetName,
                                        OEMXMLMessageCallBack* callback) {
  if (!Valid(requester)) return 0;
  IXML_Node* child = nullptr;
  IXML_Node* root = NewRequestWith(requester, "ReqConfig", &child);
  if (root == nullptr) return 0;
  SetIfGiven(child, "filename", fileName);
  SetIfGiven(child, "presetname", presetName);
  return SendRequest(requester, TakeText(root), callback, configAndMask_);
}

int OEMXMLMessageManager::TriggerIncident(const char* requester, const char* incidentType, int laneId,
                                          int durationSec, OEMXMLMessageCallBack* callback) {
  // Lane 99 and a duration of 3600 pass, while 100 and 3601 are refused. A duration of 0 is sent;
  // only negative values are left out below.
  if (!Valid(requester) || incidentType == nullptr || laneId < 0 || laneId >= 100 || durationSec > 3600) return 0;
  IXML_Node* child = nullptr;
  IXML_Node* root = NewRequestWith(requester, "TriggerIncident", &child);
  if (root == nullptr) return 0;
  child->SetAttribute("IncType", incidentType);
  child->SetAttribute("LaneId", laneId);
  if (durationSec >= 0) child->SetAttribute("DurationSec", durationSec);
  return SendRequest(requester, TakeText(root), callback, trigger_);
}

int OEMXMLMessageManager::GetCurPtzPresetMaskAndImage(const char* requester, bool includeMask, bool includeImage,
                                                      OEMXMLMessageCallBack* callback) {
  if (!Valid(requester)) return 0;
  IXML_Node* child = nullptr;
  IXML_Node* root = NewRequestWith(requester, "GetCurPtzPresetMaskAndImage", &child);
  if (root == nullptr) return 0;
  child->SetAttribute("includemask", includeMask ? 1 : 0);
  child->SetAttribute("includeimage", includeImage ? 1 : 0);
  return SendRequest(requester, TakeText(root), callback, ptzPreset_);
}

void OEMXMLMessageManager::Dispatch(WaiterList& list, const char* elementName, const char* dest,
                                    IXML_Node* element) {
  if (dest == nullptr) return;
  MutexLock(&list.mutex);
  // Sweeping first means a late reply no longer reaches a waiter whose time has run out.
  SweepExpired(list, Env::Clock().MonotonicNs());
  for (auto it = list.waiters.begin(); it != list.waiters.end();) {
    PendingRequests* waiter = *it;
    if (waiter->name.Equals(dest)) {
      // The callback runs with the list's mutex held, which is what lets Cancel wait for it to
      // finish. A slow callback delays requests and replies on this list.
      waiter->callback->OnMessage(elementName, dest, element);
      delete waiter;
      it = list.waiters.erase(it);
    } else {
      ++it;
    }
  }
  MutexUnlock(&list.mutex);
}

void OEMXMLMessageManager::OnCurImageReply(const char* elementName, const char* dest, IXML_Node* element) {
  Dispatch(curImage_, elementName, dest, element);
}

void OEMXMLMessageManager::OnConfigReply(const char* elementName, const char* dest, IXML_Node* element) {
  Dispatch(configAndMask_, elementName, dest, element);
}

void OEMXMLMessageManager::OnTriggerIncidentReply(const char* elementName, const char* dest, IXML_Node* element) {
  Dispatch(trigger_, elementName, dest, element);
}

void OEMXMLMessageManager::OnPtzPresetReply(const char* elementName, const char* dest, IXML_Node* element) {
  Dispatch(ptzPreset_, elementName, dest, element);
}

// Withdraws only the waiters, not a request already queued; its reply then simply finds nobody.
// The lists are handled one after another, so until the return a list not yet reached may still
// call the callback.
int OEMXMLMessageManager::Cancel(OEMXMLMessageCallBack* callback) {
  int removed = 0;
  for (WaiterList* list : {&curImage_, &configAndMask_, &trigger_, &ptzPreset_}) {
    // Taking the mutex also waits for a dispatch that may be running this very callback.
    MutexLock(&list->mutex);
    for (auto it = list->waiters.begin(); it != list->waiters.end();) {
      if ((*it)->callback == callback) {
        delete *it;
        it = list->waiters.erase(it);
        ++removed;
      } else {
        ++it;
      }
    }
    MutexUnlock(&list->mutex);
  }
  return removed;
}

void OEMXMLMessageManager::OnVnxMessage(const char* kind, const char* dest, IXML_Node* element) {
  if (kind == nullptr || dest == nullptr) return;
  // A waiter registered here under "ODS" or "DataPush" gets no image reply by this route and stays
  // until it expires or is cancelled.
  if (std::strcmp(kind, "CurImage") == 0) {
    // The device's own image waiter and the data push take these replies themselves.
    if (std::strcmp(dest, "ODS") != 0 && std::strcmp(dest, "DataPush") != 0) OnCurImageReply(kind, dest, element);
  } else if (std::strcmp(kind, "PtzPreset") == 0) {
    OnPtzPresetReply(kind, dest, element);
  }
}

// The kinds registered here must match those OnVnxMessage compares; a kind added in one place
// needs the other as well.
void OEMXMLMessageManager::AttachToRouter() {
  RegisterVnxMessageConsumer("CurImage", this);
  RegisterVnxMessageConsumer("PtzPreset", this);
}

void OEMXMLMessageManager::DetachFromRouter() { UnregisterVnxMessageConsumer(this); }

// Each list is counted under its own lock, so with other threads at work the sum may match no
// single moment.
int OEMXMLMessageManager::WaiterCount() {
  int count = 0;
  for (WaiterList* list : {&curImage_, &configAndMask_, &trigger_, &ptzPreset_}) {
    MutexLock(&list->mutex);
    count += static_cast<int>(list->waiters.size());
    MutexUnlock(&list->mutex);
  }
  return count;
}
