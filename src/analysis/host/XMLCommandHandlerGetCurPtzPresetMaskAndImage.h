// "GetCurPtzPresetMaskAndImage": answers the requester with a "PtzPreset" holding the active configuration and/or
// the current frame as a Base64 JPEG, as asked. A request without a "source" has nobody to answer and is dropped.
#pragma once

#include "messaging/XMLCommandHandler.h"

class XMLCommandHandlerGetCurPtzPresetMaskAndImage : public XMLCommandHandler {
 public:
  int Execute(XMLCommandContext* context) override;
  int IsRequestDone() override { return 1; }
};

XMLCommandHandler* CreateXMLCommandHandlerGetCurPtzPresetMaskAndImage();
