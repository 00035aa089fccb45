// "ReqImageWithOSD": answers the current frame with the outline of every watched lane ("ImageWithOSD"), from a
// reply tree kept by the instance; the lane outlines are rebuilt only after a mask change dropped them.
#pragma once

#include "messaging/XMLCommandHandler.h"

class XMLCommandHandler_ReqImageWithOSD : public XMLCommandHandler {
 public:
  int Execute(XMLCommandContext* context) override;
  int IsRequestDone() override { return 1; }
};

XMLCommandHandler* CreateXMLCommandHandler_ReqImageWithOSD();
