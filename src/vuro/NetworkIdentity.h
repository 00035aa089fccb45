// eth0 as the simulated camera shows it: MAC address, IPv4 address and netmask, and the text that
// "ip addr show eth0" prints for them. A plain value; the running platform's comes from its settings.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vuro {

struct NetworkIdentity {
  std::array<uint8_t, 6> mac{{0x02, 0, 0, 0, 0, 0x01}};
  std::string address = "127.0.0.1";
  std::string netmask = "255.0.0.0";

  // "02:00:00:00:00:01"
  std::string MacText() const;
  // Prefix length of the netmask (contiguous leading ones).
  int PrefixLength() const;
  std::string BroadcastAddress() const;
  // What "ip addr show eth0" prints for this interface.
  std::string IpAddrShowText() const;
};

// eth0 of the running platform, or the defaults when none runs.
NetworkIdentity CurrentEth0();

}  // namespace vuro
