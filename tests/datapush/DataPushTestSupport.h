// Set-up shared by the data-push tests and benchmark: a manager with enabled channels on the package paths of a
// temporary root, and incident-channel settings for an endpoint on 127.0.0.1.
#pragma once

#include "core/ImageProcessingCommandQueue.h"
#include "datapush/DataPushMngr.h"
#include "foundation/PackagePaths.h"

inline void PrepareManager(DataPushMngr* manager, ImageProcessingCommandQueue* queue, int channels) {
  SetUpPackageDirs("curbwarden", "0011AABBCCDD");
  MakeDirs(GetCACertsDir());
  manager->SetDeviceName("0011AABBCCDD");
  manager->SetCommandQueue(queue);
  DataPushSettings settings;
  settings.enable = true;
  settings.nbOfChannel = channels;
  manager->SetSettings(settings);
  manager->CreateChannels();
}

// An incident channel to 127.0.0.1:port without image and without retry.
inline DataPushChannelSettings IncidentChannel(int port, int protocol = 1) {
  DataPushChannelSettings s;
  s.dataType = 6;
  s.protocol = protocol;
  s.hostname = "127.0.0.1";
  s.port = port;
  s.dataset = "d";
  s.key = "k";
  s.includeImage = false;
  s.nbOfRetry = 0;
  return s;
}
