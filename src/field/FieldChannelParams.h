// What a field channel takes at its start: the device's address and identity and the channel's own port
// setting. The starter's caller reads them from the device and the communication settings.
#pragma once
#include <functional>
#include <string>

struct FieldChannelParams {
  // Local address every socket of the channel binds to (the device IP address).
  std::string bindAddress = "127.0.0.1";
  // Server channels: the listening port (0 lets the kernel pick). Client channels: the peer's port.
  int port = 4000;
  // Client channels: the peer's address.
  std::string peerAddress;
  // Device protocol name ("source" of the State message, "dest" of the configuration request, identity).
  std::string deviceName;
  std::string softwareVersion = "1.0.1-1";
  int idleTimeoutSec = 90;
  // PRT identity answer: whether the analysis instance exists (its options are listed only then); null: never.
  std::function<bool()> analysisExists;
};
