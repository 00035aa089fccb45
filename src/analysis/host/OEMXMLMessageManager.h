// Requests to the analysis that await a reply: formats them onto the image-processing command queue, remembers
// who waits, queues one request per requester name while its waiters last, and hands each reply to its waiters.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <list>

#include "analysis/host/OEMXMLMessageCallBack.h"
#include "foundation/VexoString.h"
#include "messaging/IVnxMessageConsumer.h"

class ImageProcessingCommandQueue;

// One waiter: who asked, and the callback (owned by the requester) that the reply goes to.
class PendingRequests {
 public:
  PendingRequests(const char* name, OEMXMLMessageCallBack* callback, int64_t expiresNs)
      : name(name), callback(callback), expiresNs(expiresNs) {}
  virtual ~PendingRequests() = default;

  VexoString name;
  OEMXMLMessageCallBack* callback;
  // Monotonic time after which the waiter is dropped and its reply taken as lost: the lifetime of the request
  // it waits on, which a joiner of an outstanding request inherits.
  int64_t expiresNs;
};

class OEMXMLMessageManager : public IVnxMessageConsumer {
 public:
  // How long a waiter lasts without its reply (the analysis may not run at all); owners wait no longer than this.
  static constexpr int64_t kDefaultWaiterLifetimeMs = 10000;

  // queue: where requests go (the program's queue when null).
  explicit OEMXMLMessageManager(ImageProcessingCommandQueue* queue = nullptr,
                                int64_t waiterLifetimeMs = kDefaultWaiterLifetimeMs);
  virtual ~OEMXMLMessageManager();
  OEMXMLMessageManager(const OEMXMLMessageManager&) = delete;
  OEMXMLMessageManager& operator=(const OEMXMLMessageManager&) = delete;

  // Each returns 1 when the request was queued or joined one outstanding under the same name, 0 when the
  // arguments were rejected or the queue refused the text (no waiter is left behind then). A null callback makes
  // a request that nobody waits for. Requests are addressed to the device name.
  int RequestCurImage(const char* requester, const char* quality, const char* presetName,
                      OEMXMLMessageCallBack* callback);
  int SendMaskFile(const char* requester, const char* fileName, const char* presetName, const char* maskText,
                   OEMXMLMessageCallBack* callback);
  int RequestConfig(const char* requester, const char* fileName, const char* presetName,
                    OEMXMLMessageCallBack* callback);
  // Rejects a null type, a lane id outside 0..99 and a duration above 3600 s; a negative duration is left out.
  int TriggerIncident(const char* requester, const char* incidentType, int laneId, int durationSec,
                      OEMXMLMessageCallBack* callback);
  int GetCurPtzPresetMaskAndImage(const char* requester, bool includeMask, bool includeImage,
                                  OEMXMLMessageCallBack* callback);

  // Reply dispatchers: every live waiter whose name equals dest is called once and removed.
  void OnCurImageReply(const char* elementName, const char* dest, IXML_Node* element);
  void OnConfigReply(const char* elementName, const char* dest, IXML_Node* element);
  void OnTriggerIncidentReply(const char* elementName, const char* dest, IXML_Node* element);
  void OnPtzPresetReply(const char* elementName, const char* dest, IXML_Node* element);

  // Removes every waiter of that callback; once it returns the callback is not running and is never called
  // again, so its owner may destroy it. Returns the number removed.
  int Cancel(OEMXMLMessageCallBack* callback);

  // Router hand-off: "CurImage" replies (but those for "ODS" and "DataPush") and "PtzPreset" replies.
  void OnVnxMessage(const char* kind, const char* dest, IXML_Node* element) override;
  // Registers this manager with the router for "CurImage" and "PtzPreset", and removes it again.
  void AttachToRouter();
  void DetachFromRouter();

  // Waiters in all lists, expired ones included until a request or reply sweeps them.
  int WaiterCount();
  int64_t WaiterLifetimeMs() const { return waiterLifetimeMs_; }

 private:
  struct WaiterList {
    pthread_mutex_t mutex;
    std::list<PendingRequests*> waiters;
  };

  int SendRequest(const char* requester, char* text, OEMXMLMessageCallBack* callback, WaiterList& list);
  void Dispatch(WaiterList& list, const char* elementName, const char* dest, IXML_Node* element);
  // Drops the waiters whose lifetime has passed; the caller holds the list's mutex.
  void SweepExpired(WaiterList& list, int64_t nowNs);

  WaiterList curImage_;
  WaiterList configAndMask_;
  WaiterList trigger_;
  WaiterList ptzPreset_;
  ImageProcessingCommandQueue* queue_;
  int64_t waiterLifetimeMs_;
};
