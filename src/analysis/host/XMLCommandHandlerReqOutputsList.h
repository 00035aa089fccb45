// "ReqOutputsList": adds the requester to this frame's output requesters (dropped at the end of the frame).
// No reply.
#pragma once

#include "messaging/XMLCommandHandler.h"

class XMLCommandHandlerReqOutputsList : public XMLCommandHandler {
 public:
  int Execute(XMLCommandContext* context) override;
  int IsRequestDone() override { return 1; }
};

XMLCommandHandler* CreateXMLCommandHandlerReqOutputsList();
