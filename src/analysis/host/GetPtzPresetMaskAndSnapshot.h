// Asks the running analysis for the current preset's mask and a current image, and blocks the calling thread until
// the reply comes, the waiter lifetime passes or another thread ends the wait. One request at a time per object.
#pragma once

#include <pthread.h>

#include "analysis/host/OEMXMLMessageCallBack.h"

class OEMXMLMessageManager;

class GetPtzPresetMaskAndSnapshot : public OEMXMLMessageCallBack {
 public:
  // requester: the name the reply is addressed to, not owned ("HTTP" for the preset list); manager: not owned.
  GetPtzPresetMaskAndSnapshot(const char* requester, OEMXMLMessageManager* manager);
  // Withdraws a waiter that is still registered, so no late reply reaches a destroyed object.
  ~GetPtzPresetMaskAndSnapshot() override;
  GetPtzPresetMaskAndSnapshot(const GetPtzPresetMaskAndSnapshot&) = delete;
  GetPtzPresetMaskAndSnapshot& operator=(const GetPtzPresetMaskAndSnapshot&) = delete;

  // Sends the request and waits up to the manager's waiter lifetime. True when a reply came; the results are then
  // those of the reply (either may be null when the reply lacks it). False when the request was refused, the wait
  // timed out or Abort ended it; the results are then null.
  bool Request(bool includeMask, bool includeImage);
  // Ends a running Request from another thread (it returns false); no effect when none runs.
  void Abort();
  // Frees the results.
  void Clear();

  void OnMessage(const char* elementName, const char* dest, IXML_Node* element) override;

  // Base64 of the returned mask text, the mask text itself and the returned snapshot (already Base64); owned.
  const char* MaskBase64() const { return maskBase64_; }
  const char* MaskText() const { return maskText_; }
  const char* Snapshot() const { return snapshot_; }

 private:
  const char* requester_;
  char* maskBase64_ = nullptr;
  char* maskText_ = nullptr;
  char* snapshot_ = nullptr;
  OEMXMLMessageManager* manager_;
  pthread_mutex_t mutex_;
  pthread_cond_t answered_;
  bool waiting_ = false;
  bool replied_ = false;
  bool aborted_ = false;
};
