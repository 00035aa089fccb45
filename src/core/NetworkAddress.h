// Checks and conversions of IPv4 address texts and host names used by the network and time settings.
// Pure functions of their arguments; any thread.
#pragma once

#include <cstdint>
#include <string>

// inet_pton accepts the text as an IPv4 address.
bool IsValidIpv4Address(const char* text);
// Empty: valid; otherwise letters or digits at both ends and letters, digits or "-" between.
bool IsValidHostLabel(const char* text);
// Labels split at "."; empty labels allowed, none longer than 256 characters, every other one a valid label.
bool IsValidHostName(const char* text);
// "128.0.0.0" for 1 up to "255.255.255.255" for 32; empty outside 1 to 32.
std::string PrefixToNetmask(int prefixLength);
// Leading one bits of a dotted address (0 to 32); 0 when the text is not an address.
int AddressPrefixLength(const char* text);
// One of the 32 netmask texts of PrefixToNetmask.
bool IsValidNetmask(const char* text);
bool IsSameIpv4Address(const char* a, const char* b);
bool IsSameSubnet(const char* a, const char* b, const char* netmask);
bool IsSameSubnetRaw(uint32_t a, uint32_t b, uint32_t netmask);
// Each logs its first failure (module "Network", code 8000) and returns false.
bool ValidateAddressAndNetmask(const char* address, const char* netmask);
bool ValidateGateway(const char* gateway, const char* address, const char* netmask);
bool ValidateNameserver(const char* nameserver);
