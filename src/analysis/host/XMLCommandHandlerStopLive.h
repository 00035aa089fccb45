// "StopLive": removes every live viewer of the requester's name and reports the new count with "NbLive"; once
// no viewer is left, live images go back to whole messages.
#pragma once

#include "messaging/XMLCommandHandler.h"

class XMLCommandHandlerStopLive : public XMLCommandHandler {
 public:
  int Execute(XMLCommandContext* context) override;
  int IsRequestDone() override { return 1; }
};

XMLCommandHandler* CreateXMLCommandHandlerStopLive();
