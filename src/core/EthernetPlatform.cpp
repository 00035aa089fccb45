/*
 * Answers what eth0 looks like through a replaceable source: an installed object when there is
 * one, else a built-in one that asks the simulated platform afresh on each call.
 */
#include "core/EthernetPlatform.h"

#include <atomic>
#include <cstdio>

#include "vuro/NetworkIdentity.h"

namespace {

// eth0 of the simulated camera platform.
class PlatformEthernet : public EthernetPlatform {
 public:
  bool GetMacAddress(uint8_t mac[6]) override {
    const vuro::NetworkIdentity eth0 = vuro::CurrentEth0();
    for (int k = 0; k < 6; ++k) mac[k] = eth0.mac[static_cast<size_t>(k)];
    return true;
  }
  std::string GetAddressText() override { return vuro::CurrentEth0().IpAddrShowText(); }
};

PlatformEthernet g_platformEthernet;
std::atomic<EthernetPlatform*> g_platform{nullptr};

}  // namespace

EthernetPlatform& GetEthernetPlatform() {
  // One atomic load serves both the test and the dereference, so a concurrent reset to null cannot
  // slip in between.
  EthernetPlatform* platform = g_platform.load();
  return platform ? *platform : g_platformEthernet;
}

void SetEthernetPlatform(EthernetPlatform* platform) { g_platform.store(platform); }

std::string FormatMacAddress(EthernetPlatform& platform) {
  uint8_t mac[6];
  if (!platform.GetMacAddress(mac)) return std::string();
  // Six bytes of two digits plus the terminator make 13 characters.
  char text[13];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}
