// eth0 as the camera platform reports it: its hardware address and an "ip addr show eth0"-style description.
// The simulated platform registers its implementation at start; until then a stand-in answers for loopback
// (127.0.0.1/8) with a fixed, locally administered address. Any thread.
#pragma once

#include <cstdint>
#include <string>

class EthernetPlatform {
 public:
  virtual ~EthernetPlatform() = default;
  // The six bytes of the hardware address; false when the platform cannot tell.
  virtual bool GetMacAddress(uint8_t mac[6]) = 0;
  // The interface as "ip addr show eth0" prints it.
  virtual std::string GetAddressText() = 0;
};

// The registered platform, or the stand-in.
EthernetPlatform& GetEthernetPlatform();
// Not owned; null restores the stand-in.
void SetEthernetPlatform(EthernetPlatform* platform);
// 12 upper-case hexadecimal digits of the address, empty when the platform cannot tell.
std::string FormatMacAddress(EthernetPlatform& platform);
