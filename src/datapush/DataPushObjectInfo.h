// DataPushObjectInfo: the info capture of a channel: every PeriodSec its producer timer stores an info record;
// the camera name comes from the last configuration message. OnEvent runs on the router thread, OnTimer on the
// producer thread; the camera name is guarded by the object's mutex.
#pragma once

#include <pthread.h>

#include <atomic>
#include <string>

#include "datapush/IDatapushOEMEventListener.h"

class DataPushChannel;
class DataPushMngr;

class DataPushObjectInfo : public IDatapushOEMEventListener {
 public:
  DataPushObjectInfo(DataPushMngr* manager, DataPushChannel* channel);
  ~DataPushObjectInfo() override;
  int OnEvent(int code, IXML_Node* message) override;
  void OnTimer();

 private:
  DataPushMngr* manager_;
  DataPushChannel* channel_;
  pthread_mutex_t mutex_;
  std::string cameraName_;
  std::atomic<bool> imageRequested_{false};
};
