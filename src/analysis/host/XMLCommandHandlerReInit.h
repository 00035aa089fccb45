// "ReInit": every lane of the analyzer starts again from scratch. No reply.
// Logged with the requester.
#pragma once

#include "messaging/XMLCommandHandler.h"

class XMLCommandHandlerReInit : public XMLCommandHandler {
 public:
  int Execute(XMLCommandContext* context) override;
  int IsRequestDone() override { return 1; }
};

XMLCommandHandler* CreateXMLCommandHandlerReInit();
