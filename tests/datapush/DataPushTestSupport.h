// Set-up shared by the data-push tests and benchmark: a manager with enabled channels on the package paths of a
// temporary root, incident-channel settings for an endpoint on 127.0.0.1, and the check that a pushed image is
// a whole JPEG.
#pragma once

#include <memory>
#include <string>

#include "core/ImageProcessingCommandQueue.h"
#include "datapush/DataPushMngr.h"
#include "foundation/Base64.h"
#include "foundation/PackagePaths.h"
#include "imaging/JpegFrameDecompressor.h"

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

// True when the Base64 text is a JPEG that decodes to its last row (a cut one does not).
inline bool JpegDecodesWhole(const std::string& base64) {
  size_t n = 0;
  std::unique_ptr<unsigned char[]> bytes(Base64::Decode(base64.c_str(), base64.size(), &n));
  if (bytes == nullptr || n == 0) return false;
  std::unique_ptr<unsigned char[]> pixels(JpegDecompressToNew(bytes.get(), static_cast<int>(n)));
  return pixels != nullptr;
}
