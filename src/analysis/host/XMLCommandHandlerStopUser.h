// "StopUser": closes the open user alarm with an incident end at this frame; nothing when none is open.
// Other active alarms are left alone.
#pragma once

#include "messaging/XMLCommandHandler.h"

class XMLCommandHandlerStopUser : public XMLCommandHandler {
 public:
  int Execute(XMLCommandContext* context) override;
  int IsRequestDone() override { return 1; }
};

XMLCommandHandler* CreateXMLCommandHandlerStopUser();
