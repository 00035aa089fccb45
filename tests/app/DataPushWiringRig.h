// The data push as the application tests set it up: enabled with a number of channels, channel 1 pushing incidents
// with their pictures to 127.0.0.1:9, where nothing listens, so that its records stay in its buffer.
#pragma once

#include "datapush/DataPushMngr.h"

// The settings given to channel 1, for channels made alike.
inline DataPushChannelSettings EnableIncidentPush(int channels) {
  DataPushMngr& manager = DataPushMngr::GetInstance();
  DataPushSettings settings;
  settings.enable = true;
  settings.nbOfChannel = channels;
  manager.SetSettings(settings);
  manager.CreateChannels();
  DataPushChannelSettings incidents;
  incidents.dataType = 6;
  incidents.protocol = 1;
  incidents.hostname = "127.0.0.1";
  incidents.port = 9;
  incidents.includeImage = true;
  manager.SetChannelSettings(1, incidents);
  return incidents;
}
