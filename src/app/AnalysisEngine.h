// What the capture loop asks of the analysis instance, so that the loop can be driven by tests with a fake.
// Handles are opaque; every call runs on the capture thread.
#pragma once

#include <string>

class IXML_Node;

// How every instance of the process is created.
struct AnalysisParams {
  std::string name;  // the device name: source and dest of internal texts
  int width = 0;
  int height = 0;
  int pixelFormat = 422;
  int flags = 10;
};

class AnalysisEngine {
 public:
  using Handle = void*;
  virtual ~AnalysisEngine() = default;
  // 0 and a handle, or a negative result and none.
  virtual int Create(const AnalysisParams& params, Handle* handle) = 0;
  virtual void SetPreset(Handle handle, const std::string& name, int number) = 0;
  virtual void SetImageInfo(Handle handle, const std::string& stamp) = 0;
  virtual void PostCommand(Handle handle, const char* text) = 0;
  virtual void ProcessFrame(Handle handle, const unsigned char* frame, const std::string& stamp) = 0;
  virtual void CopySettings(Handle from, Handle to) = 0;
  virtual void Free(Handle handle) = 0;
  // A configuration tree the caller deletes; null when there is none.
  virtual IXML_Node* GetConfigXml(Handle handle) = 0;
};
