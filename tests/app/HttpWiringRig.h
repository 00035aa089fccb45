// The application's HTTP wiring started for a test as src/app starts it: device at 127.0.0.1 with the given name,
// the incident store in the root, the HTTP port the configuration holds (tests set 0: the kernel picks).
#pragma once

#include <memory>
#include <string>

#include "app/HttpWiring.h"
#include "core/DeviceID.h"
#include "core/ImageProcessingCommandQueue.h"
#include "core/IncidentManager.h"
#include "core/NetworkSettings.h"
#include "core/VexoDevice.h"

// The started wiring; null when the incident store or the wiring did not start.
inline std::unique_ptr<HttpWiring> StartHttpWiringOn(VexoDevice& device, IncidentManager& incidents,
                                                     ImageProcessingCommandQueue& queue, const std::string& root,
                                                     const char* name, int analysisHeight) {
  device.GetNetworkSettings()->SetIpAddress("127.0.0.1");
  device.GetDeviceID()->SetName(name);
  if (!incidents.Start((root + "/Incidents").c_str())) return nullptr;
  auto wiring = std::make_unique<HttpWiring>(device.GetNetworkSettings());
  HttpWiringParams params;
  params.device = &device;
  params.incidents = &incidents;
  params.queue = &queue;
  params.deviceName = name;
  params.analysisWidth = 320;
  params.analysisHeight = analysisHeight;
  if (!wiring->Start(params)) return nullptr;
  return wiring;
}
