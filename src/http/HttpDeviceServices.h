// What the HTTP interface needs of the device: its address, the HTTP port and rate settings of the
// communication module, the protocol name, the event manager and the analysis queue. The application hands in
// the device's own; tests hand in a fake. Every call may come from any HTTP thread at any time.
#pragma once

#include <string>

class EventManager;
class ImageProcessingCommandQueue;
class IXML_Node;

class HttpDeviceServices {
 public:
  virtual ~HttpDeviceServices() = default;

  // The device's IP address, which the server binds and names in its records.
  virtual std::string GetIpAddress() = 0;
  // "http_port" (0 lets the kernel choose).
  virtual int GetHttpPort() = 0;
  // "HTTPRate_PeriodMin" and "HTTPRate_MaxMsg".
  virtual int GetRatePeriodMin() = 0;
  virtual int GetRateMaxMsg() = 0;
  // The device protocol name, "dest" of every request to the analysis.
  virtual std::string GetDeviceName() = 0;
  // Where the hub listens for status and notifications; null when the device has none.
  virtual EventManager* GetEventManager() = 0;
  // The queue into the analysis.
  virtual ImageProcessingCommandQueue& GetCommandQueue() = 0;

  // The PTZ preset manager's answers. True when the name matches the mask-file pattern (and a preset it names
  // exists).
  virtual bool PresetFromMaskFileName(const char* name) = 0;
  virtual bool PresetExists(const char* name) = 0;
  // Appends one "PtzPreset" element per preset to list; may wait for the analysis within the preset manager's
  // own bound.
  virtual void BuildPresetListXml(IXML_Node* list, bool includeMask, bool includeImage) = 0;
  // A new "PtzPreset" element of the current preset (the caller's), null when there is none.
  virtual IXML_Node* GetCurrentPresetXml() = 0;
  // Notes that the configuration changed now (a mask or tuning handed to the analysis).
  virtual void TouchLastConfigUpdateTime() = 0;
};
