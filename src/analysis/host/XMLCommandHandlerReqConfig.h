// "ReqConfig": answers the requester with a stored configuration: a mask file by name, a preset's mask, or
// the active one. Only the system's own mask file names are read; anything else is answered "Error".
#pragma once

#include "messaging/XMLCommandHandler.h"

class XMLCommandHandlerReqConfig : public XMLCommandHandler {
 public:
  int Execute(XMLCommandContext* context) override;
  int IsRequestDone() override { return 1; }
};

XMLCommandHandler* CreateXMLCommandHandlerReqConfig();
