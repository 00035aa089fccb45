// "TriggerIncident": queues a simulated incident (type code and optional duration as measures) for the
// analyzer's next frame. No reply; an unknown type injects nothing but is still logged.
#pragma once

#include "messaging/XMLCommandHandler.h"

class XMLCommandHandlerTriggerIncident : public XMLCommandHandler {
 public:
  int Execute(XMLCommandContext* context) override;
  int IsRequestDone() override { return 1; }
};

XMLCommandHandler* CreateXMLCommandHandlerTriggerIncident();
