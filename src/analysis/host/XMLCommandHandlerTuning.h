// "Tuning": writes the detection module's parameters of the request to its own tuning file and answers how
// many were applied (or why none was); the running analyzer keeps its values until it is built again.
#pragma once

#include "messaging/XMLCommandHandler.h"

class XMLCommandHandlerTuning : public XMLCommandHandler {
 public:
  int Execute(XMLCommandContext* context) override;
  int IsRequestDone() override { return 1; }
};

XMLCommandHandler* CreateXMLCommandHandlerTuning();
