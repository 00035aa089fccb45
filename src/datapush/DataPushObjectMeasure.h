// DataPushObjectMeasure: turns aggregated or individual measure messages into measure records of its channel
// (the first usable measures element of a message) and attaches the current image that it asked for. Called on
// the router thread with the manager's listener mutex held.
#pragma once

#include <atomic>

#include "datapush/IDatapushOEMEventListener.h"

class DataPushChannel;
class DataPushMngr;

class DataPushObjectMeasure : public IDatapushOEMEventListener {
 public:
  DataPushObjectMeasure(DataPushMngr* manager, DataPushChannel* channel) : manager_(manager), channel_(channel) {}
  // Code 2 on a measure channel, 3 on an individual-measure channel, 5 the image answer.
  int OnEvent(int code, IXML_Node* message) override;
  // Stores one record from the message; true when one was stored.
  bool CaptureMeasures(IXML_Node* message, bool individual);

 private:
  DataPushMngr* manager_;
  DataPushChannel* channel_;
  std::atomic<bool> imageRequested_{false};
};
