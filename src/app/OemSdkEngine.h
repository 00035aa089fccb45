// The analysis engine behind the capture loop: the OemSdk entry points with the send callback of the router.
// One object serves every instance the loop creates.
#pragma once

#include "analysis/host/OemSdkContext.h"
#include "app/AnalysisEngine.h"

class OemSdkEngine : public AnalysisEngine {
 public:
  // The device services every new instance gets (presets, view areas, platform events, overlay switch).
  void SetDevice(const OemSdkDevice& device) { device_ = device; }

  int Create(const AnalysisParams& params, Handle* handle) override;
  void SetPreset(Handle handle, const std::string& name, int number) override;
  void SetImageInfo(Handle handle, const std::string& stamp) override;
  void PostCommand(Handle handle, const char* text) override;
  void ProcessFrame(Handle handle, const unsigned char* frame, const std::string& stamp) override;
  void CopySettings(Handle from, Handle to) override;
  void Free(Handle handle) override;
  IXML_Node* GetConfigXml(Handle handle) override;
  // The live viewers of an instance, for the device's "NbLive"; safe from any thread while the instance lives.
  static int CountLives(void* handle);

 private:
  OemSdkDevice device_;
};
