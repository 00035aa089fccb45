// "StartLive": registers or refreshes the requester as a live-image viewer with the size, compression and pace
// it asks for; a viewer that is not refreshed within 30 s expires. Sends no reply; a new viewer sends "NbLive".
#pragma once

#include "messaging/XMLCommandHandler.h"

class XMLCommandHandler_StartLive : public XMLCommandHandler {
 public:
  int Execute(XMLCommandContext* context) override;
  int IsRequestDone() override { return 1; }
};

XMLCommandHandler* CreateXMLCommandHandler_StartLive();
