// "StartUser": opens the operator's user alarm (one "USER" incident begin with the frame) unless one is
// already open; the frames then move its end stamp until "StopUser". Refused (a "status" "Error" answer to the
// asker) while the asker's incidents hold their share of the incident writer (IncidentManager::RefusesUserAlarmOf).
#pragma once

#include "messaging/XMLCommandHandler.h"

class XMLCommandHandlerStartUser : public XMLCommandHandler {
 public:
  int Execute(XMLCommandContext* context) override;
  int IsRequestDone() override { return 1; }
};

XMLCommandHandler* CreateXMLCommandHandlerStartUser();
