// eth0 as the camera platform reports it: its hardware address and an "ip addr show eth0"-style description.
// By default the simulated platform's eth0 (vuro::CurrentEth0); tests may install another. Any thread.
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

// The installed source, or the simulated platform's.
EthernetPlatform& GetEthernetPlatform();
// Not owned; null restores the simulated platform's.
void SetEthernetPlatform(EthernetPlatform* platform);
// 12 upper-case hexadecimal digits of the address, empty when the platform cannot tell.
std::string FormatMacAddress(EthernetPlatform& platform);
