// "ReqTuning": answers the requester with the detection module's tuning parameters as a "Tuning"
// element. Nothing is changed.
#pragma once

#include "messaging/XMLCommandHandler.h"

class XMLCommandHandlerReqTuning : public XMLCommandHandler {
 public:
  int Execute(XMLCommandContext* context) override;
  int IsRequestDone() override { return 1; }
};

XMLCommandHandler* CreateXMLCommandHandlerReqTuning();
