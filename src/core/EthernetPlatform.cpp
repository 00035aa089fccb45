#include "core/EthernetPlatform.h"

#include <atomic>
#include <cstdio>

namespace {

class StandInEthernet : public EthernetPlatform {
 public:
  bool GetMacAddress(uint8_t mac[6]) override {
    static const uint8_t kMac[6] = {0x02, 0x43, 0x57, 0x00, 0x00, 0x01};
    for (int k = 0; k < 6; ++k) mac[k] = kMac[k];
    return true;
  }
  std::string GetAddressText() override {
    return "2: eth0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc pfifo_fast state UP qlen 1000\n"
           "    link/ether 02:43:57:00:00:01 brd ff:ff:ff:ff:ff:ff\n"
           "    inet 127.0.0.1/8 brd 127.255.255.255 scope global eth0\n";
  }
};

StandInEthernet g_standIn;
std::atomic<EthernetPlatform*> g_platform{nullptr};

}  // namespace

EthernetPlatform& GetEthernetPlatform() {
  EthernetPlatform* platform = g_platform.load();
  return platform ? *platform : g_standIn;
}

void SetEthernetPlatform(EthernetPlatform* platform) { g_platform.store(platform); }

std::string FormatMacAddress(EthernetPlatform& platform) {
  uint8_t mac[6];
  if (!platform.GetMacAddress(mac)) return std::string();
  char text[13];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}
