// What the HTTP interface needs of the device: its address, the HTTP port and rate settings of the
// communication module, the protocol name, the event manager and the analysis queue. The application hands in
// the device's own; tests hand in a fake. Every call may come from any HTTP thread at any time.
#pragma once

#include <string>

class EventManager;
class ImageProcessingCommandQueue;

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
};
