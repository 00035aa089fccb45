// The preset manager's way to the running analysis: the current mask and image of the preset in use, asked under
// the requester name "HTTP" and waited for (bounded by the message manager's waiter lifetime). Any thread; each
// call makes its own request.
#pragma once

#include <string>

#include "camera/PTZPresetManager.h"

class OEMXMLMessageManager;

class AnalysisMaskRequester : public CurrentMaskRequester {
 public:
  explicit AnalysisMaskRequester(OEMXMLMessageManager* messages) : messages_(messages) {}
  bool RequestMaskAndSnapshot(bool includeMask, bool includeImage, std::string* maskBase64,
                              std::string* snapshotBase64) override;

 private:
  OEMXMLMessageManager* messages_;
};
