/*
 * Derives the printable forms of an IPv4 interface from its stored address, netmask and MAC bytes.
 * The address arithmetic is done in host byte order, and the "ip addr" text is put together from
 * the other methods.
 */
#include "vuro/NetworkIdentity.h"

#include <arpa/inet.h>

#include <cstdio>

#include "vuro/Platform.h"

namespace vuro {

namespace {

uint32_t HostOrder(const std::string& text) {
  struct in_addr parsed;
  // Text that is not a dotted IPv4 address counts as 0. An unreadable netmask therefore gives
  // prefix length 0 and broadcast 255.255.255.255.
  if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) return 0;
  return ntohl(parsed.s_addr);
}

}  // namespace

std::string NetworkIdentity::MacText() const {
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

int NetworkIdentity::PrefixLength() const {
  uint32_t mask = HostOrder(netmask);
  int length = 0;
  while (length < 32 && (mask & (0x80000000u >> length))) ++length;
  return length;
}

std::string NetworkIdentity::BroadcastAddress() const {
  uint32_t broadcast = HostOrder(address) | ~HostOrder(netmask);
  struct in_addr out;
  out.s_addr = htonl(broadcast);
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &out, text, sizeof text);
  return text;
}

std::string NetworkIdentity::IpAddrShowText() const {
  return "2: eth0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc mq state UP group default qlen 1000\n"
         "    link/ether " + MacText() + " brd ff:ff:ff:ff:ff:ff\n"
         "    inet " + address + "/" + std::to_string(PrefixLength()) + " brd " + BroadcastAddress() +
         " scope global eth0\n"
         "       valid_lft forever preferred_lft forever\n";
}

NetworkIdentity CurrentEth0() {
  Platform* platform = Platform::Current();
  return platform ? platform->Network() : NetworkIdentity();
}

}  // namespace vuro
