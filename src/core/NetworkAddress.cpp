/*
 * Checks IPv4 addresses, netmasks and host names given as text, and converts between netmasks and
 * prefix lengths. Address text is first parsed by ToHostOrder into a host order number, on which
 * the bit work and comparisons run. The Is functions answer silently; the Validate functions build
 * on them and log the reason for a refusal.
 */
#include "core/NetworkAddress.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstring>

#include "foundation/LogEvent.h"

namespace {

bool ToHostOrder(const char* text, uint32_t* value) {
  in_addr address;
  // inet_pton returns 1 only for a complete dotted address; on failure value is left as it was.
  if (!text || inet_pton(AF_INET, text, &address) != 1) return false;
  *value = ntohl(address.s_addr);
  return true;
}

// Always returns false, so a validator can log and refuse in one statement. Only a is guarded
// against null; callers replace a null b or c themselves.
bool Fail(const char* format, const char* a, const char* b = "", const char* c = "") {
  LogEvent(__FILE__, 1, "system", -1, "Network", LogTypeError, 8000, format, a ? a : "", b, c);
  return false;
}

}  // namespace

bool IsValidIpv4Address(const char* text) {
  uint32_t value = 0;
  return ToHostOrder(text, &value);
}

bool IsValidHostLabel(const char* text) {
  if (!text || !*text) return true;
  size_t length = std::strlen(text);
  if (!std::isalnum(static_cast<unsigned char>(text[0])) || !std::isalnum(static_cast<unsigned char>(text[length - 1])))
    return false;
  // Checks the inner characters only, as both ends were tested above; a label of one character
  // skips the loop.
  for (size_t k = 1; k + 1 < length; ++k) {
    unsigned char c = static_cast<unsigned char>(text[k]);
    if (!std::isalnum(c) && c != '-') return false;
  }
  return true;
}

bool IsValidHostName(const char* text) {
  if (!text || !*text) return false;
  std::string name = text;
  size_t start = 0;
  for (;;) {
    size_t end = name.find('.', start);
    std::string label = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (label.size() > 256 || !IsValidHostLabel(label.c_str())) return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

std::string PrefixToNetmask(int prefixLength) {
  if (prefixLength < 1 || prefixLength > 32) return std::string();
  // Prefix 20 shifts to 0x00000FFF and inverts to 0xFFFFF000, 255.255.240.0. 32 is handled apart
  // because shifting a 32-bit value by its full width is undefined.
  uint32_t mask = prefixLength == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefixLength);
  in_addr address;
  address.s_addr = htonl(mask);
  char text[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &address, text, sizeof text) ? text : std::string();
}

int AddressPrefixLength(const char* text) {
  uint32_t value = 0;
  if (!ToHostOrder(text, &value)) return 0;
  int bits = 0;
  while (bits < 32 && (value & (0x80000000u >> bits))) ++bits;
  return bits;
}

bool IsValidNetmask(const char* text) {
  uint32_t value = 0;
  if (!ToHostOrder(text, &value)) return false;
  int bits = AddressPrefixLength(text);
  return bits >= 1 && PrefixToNetmask(bits) == text;
}

// Compares the parsed numbers, not the text; an unreadable or null argument makes it false, even
// when both are null.
bool IsSameIpv4Address(const char* a, const char* b) {
  uint32_t x = 0, y = 0;
  return ToHostOrder(a, &x) && ToHostOrder(b, &y) && x == y;
}

bool IsSameSubnetRaw(uint32_t a, uint32_t b, uint32_t netmask) { return ((a ^ b) & netmask) == 0; }

bool IsSameSubnet(const char* a, const char* b, const char* netmask) {
  uint32_t x = 0, y = 0, m = 0;
  return ToHostOrder(a, &x) && ToHostOrder(b, &y) && ToHostOrder(netmask, &m) && IsSameSubnetRaw(x, y, m);
}

bool ValidateAddressAndNetmask(const char* address, const char* netmask) {
  if (!IsValidIpv4Address(address)) return Fail("Invalid IP address: %s", address);
  if (!IsValidNetmask(netmask)) return Fail("Invalid IP netmask: %s", netmask);
  return true;
}

bool ValidateGateway(const char* gateway, const char* address, const char* netmask) {
  if (!IsValidIpv4Address(gateway)) return Fail("Invalid Gateway IP address: %s", gateway);
  // Also fails when address or netmask is null or unreadable, hence the null guards in the
  // message.
  if (!IsSameSubnet(gateway, address, netmask))
    return Fail("Gateway IP address %s does not belong to the same subnet as %s netmask %s", gateway,
                address ? address : "", netmask ? netmask : "");
  return true;
}

bool ValidateNameserver(const char* nameserver) {
  if (!IsValidIpv4Address(nameserver)) return Fail("Invalid Nameserver IP address: %s", nameserver);
  return true;
}
