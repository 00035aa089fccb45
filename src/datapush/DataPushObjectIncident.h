// DataPushObjectIncident: turns the analysis's incident messages into incident records of its channel (one per
// begin and per end) and attaches the current image that it asked for. Called on the router thread with the
// manager's listener mutex held.
#pragma once

#include <atomic>

#include "datapush/IDatapushOEMEventListener.h"

class DataPushChannel;
class DataPushMngr;

class DataPushObjectIncident : public IDatapushOEMEventListener {
 public:
  DataPushObjectIncident(DataPushMngr* manager, DataPushChannel* channel) : manager_(manager), channel_(channel) {}
  int OnEvent(int code, IXML_Node* message) override;

 private:
  DataPushMngr* manager_;
  DataPushChannel* channel_;
  std::atomic<bool> imageRequested_{false};
};
