// "StartUser": opens the operator's user alarm (one "USER" incident begin with the frame) unless one is
// already open; the frames then move its end stamp until "StopUser".
#pragma once

#include "messaging/XMLCommandHandler.h"

class XMLCommandHandlerStartUser : public XMLCommandHandler {
 public:
  int Execute(XMLCommandContext* context) override;
  int IsRequestDone() override { return 1; }
};

XMLCommandHandler* CreateXMLCommandHandlerStartUser();
