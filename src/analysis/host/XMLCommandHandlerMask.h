// "Mask": applies a client's mask to the current preset at once, or stores it as the waiting mask of
// another preset; names and the mask itself are checked first, and anything refused changes nothing.
#pragma once

#include "messaging/XMLCommandHandler.h"

class XMLCommandHandlerMask : public XMLCommandHandler {
 public:
  int Execute(XMLCommandContext* context) override;
  int IsRequestDone() override { return 1; }
};

XMLCommandHandler* CreateXMLCommandHandlerMask();
