// DataPushObjectStatus: the status capture of a channel: every PeriodSec its producer timer stores a status
// record and then asks for the current image; the analysis state messages keep its running, init and night
// flags. OnEvent runs on the router thread, OnTimer on the producer thread; the flags are atomic.
#pragma once

#include <atomic>

#include "datapush/IDatapushOEMEventListener.h"

class DataPushChannel;
class DataPushMngr;

class DataPushObjectStatus : public IDatapushOEMEventListener {
 public:
  DataPushObjectStatus(DataPushMngr* manager, DataPushChannel* channel) : manager_(manager), channel_(channel) {}
  int OnEvent(int code, IXML_Node* message) override;
  void OnTimer();

 private:
  DataPushMngr* manager_;
  DataPushChannel* channel_;
  std::atomic<bool> imageRequested_{false};
  std::atomic<bool> analysisRunning_{true};
  std::atomic<bool> ipInitMode_{false};
  std::atomic<bool> night_{false};
};
