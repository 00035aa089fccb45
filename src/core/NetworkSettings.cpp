/*
 * Holds the IP configuration and turns changes to it into host commands. The address, gateway and
 * name server operations check the text, take applyMutex_, change the host and the fields, then
 * save on request and log. applyMutex_ is taken before mutex_, and mutex_ is held just around
 * field access, because the getters lock it again and it is not recursive. Alias routes are worked
 * out from what the kernel reports for eth0 and eth0:1, and the protocol list is passed on to the
 * HTTP and HTTPS entries.
 */
#include "core/NetworkSettings.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/ConfigModule.h"
#include "core/ConfigOnvif.h"
#include "core/EthernetPlatform.h"
#include "core/NetworkAddress.h"
#include "foundation/FileOps.h"
#include "foundation/HostOperations.h"
#include "foundation/LogEvent.h"
#include "foundation/PackagePaths.h"

namespace {

const char kLogModule[] = "Network";

// Null becomes an empty text and anything longer is cut at kMaxIpAddressLength, so a 40-character
// text keeps its first 32.
std::string Bounded(const char* text) {
  std::string value = text ? text : "";
  if (value.size() > NetworkSettings::kMaxIpAddressLength) value.resize(NetworkSettings::kMaxIpAddressLength);
  return value;
}

// The datagram socket sends nothing; it is the handle the interface ioctls need. Both results are
// in network byte order, and the caller may use them only when this returns true.
bool InterfaceAddress(const char* name, uint32_t* address, uint32_t* netmask) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  ifreq request;
  std::memset(&request, 0, sizeof request);
  std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", name);
  bool ok = ioctl(fd, SIOCGIFADDR, &request) == 0;
  // The address has to be copied out before the next ioctl: address and netmask share one union in
  // ifreq, so the second answer overwrites the first. The interface name lies outside that union
  // and stays valid for both requests.
  if (ok) *address = reinterpret_cast<sockaddr_in*>(&request.ifr_addr)->sin_addr.s_addr;
  ok = ok && ioctl(fd, SIOCGIFNETMASK, &request) == 0;
  if (ok) *netmask = reinterpret_cast<sockaddr_in*>(&request.ifr_netmask)->sin_addr.s_addr;
  close(fd);
  return ok;
}

// Expects network byte order, as InterfaceAddress delivers it; swapping the bytes first would
// print the address reversed on a little-endian machine.
std::string AddressText(uint32_t networkOrder) {
  in_addr address;
  address.s_addr = networkOrder;
  char text[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &address, text, sizeof text) ? text : std::string();
}

}  // namespace

NetworkSettings::NetworkSettings() {
  http_.SetConfigKey("http_port");
  InitializeMACAddress();
}

NetworkSettings::~NetworkSettings() = default;

// The field comes in by reference so that it is read after the lock is taken. Passing it by value
// would copy it in the getter, outside the mutex.
std::string NetworkSettings::Copy(const std::string& field) {
  std::lock_guard<std::mutex> lock(mutex_);
  return field;
}

std::string NetworkSettings::GetIpAddress() { return Copy(ipAddress_); }
std::string NetworkSettings::GetNetmask() { return Copy(netmask_); }
std::string NetworkSettings::GetGateway() { return Copy(gateway_); }
std::string NetworkSettings::GetNameserver() { return Copy(nameserver_); }
std::string NetworkSettings::GetMacAddress() { return Copy(mac_); }

int NetworkSettings::GetMtu() {
  std::lock_guard<std::mutex> lock(mutex_);
  return mtu_;
}

void NetworkSettings::InitializeMACAddress() {
  // The platform is asked before the lock is taken. An empty answer also replaces a MAC address
  // found earlier.
  std::string mac = FormatMacAddress(GetEthernetPlatform());
  if (mac.empty()) std::printf("NetworkSettings::InitializeMACAddress() socket ioctl!\n");
  std::lock_guard<std::mutex> lock(mutex_);
  mac_ = mac;
}

void NetworkSettings::SetCurrentIp(const char* address) {
  if (!address) return;
  SetIpAddress(address);
}

void NetworkSettings::SetIpAddress(const char* address) {
  std::string text = Bounded(address);
  std::lock_guard<std::mutex> lock(mutex_);
  ipAddress_ = text;
}

int NetworkSettings::GetPrefixLength() { return AddressPrefixLength(GetNetmask().c_str()); }

// Arguments travel as a list; the joined text is built for the error record alone. Call it without
// mutex_ held, since logging reads the address through this object.
bool NetworkSettings::RunOrLog(const std::vector<std::string>& arguments, const char* what) {
  if (Env::Host().RunNetworkCommand(arguments)) return true;
  std::string command;
  for (const std::string& argument : arguments) command += (command.empty() ? "" : " ") + argument;
  LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeError, 8000, "%s failed: %s", what, command.c_str());
  return false;
}

// Works in two steps, the address with its netmask and then the MTU. The first is stored and saved
// before the second is requested, so a refused MTU returns false with the new address in place and
// the old mtu_ kept.
bool NetworkSettings::ApplyIpAddress(const char* address, const char* netmask, int mtu, bool save) {
  if (!address || !netmask) return false;
  if (!IsValidIpv4Address(address)) {
    LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeError, 8000, "Invalid IP address in network config: %s",
             address);
    return false;
  }
  if (!IsValidNetmask(netmask)) {
    LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeError, 8000, "Invalid subnet mask in network config: %s",
             netmask);
    return false;
  }
  const std::string ip = Bounded(address);
  const std::string mask = Bounded(netmask);
  // The field mutex is never held across a host request, a save or a log record: logging reads the address.
  std::lock_guard<std::mutex> apply(applyMutex_);
  // The address belongs to the alias eth0:1, while the MTU further down is set on eth0, the device
  // that carries the alias.
  if (!RunOrLog({"busybox", "ifconfig", "eth0:1", ip, "netmask", mask, "up"}, "IP Address Update")) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ipAddress_ = ip;
    netmask_ = mask;
  }
  if (save) {
    ConfigModule::SetStringParamInFile("network", "ipaddress", ip.c_str());
    ConfigModule::SetStringParamInFile("network", "netmask", mask.c_str());
  }
  if (!RunOrLog({"busybox", "ifconfig", "eth0", "mtu", std::to_string(mtu)}, "MTU Update")) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    mtu_ = mtu;
  }
  if (save) ConfigModule::SetIntParamInFile("network", "mtu", mtu);
  LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeEvent, 8000, "IP Address Update - IP=[%s] netmask=[%s] MTU=[%d]",
           ip.c_str(), mask.c_str(), mtu);
  return true;
}

bool NetworkSettings::ApplyIpAddressWithPrefix(const char* address, int prefixLength, int mtu, bool save) {
  std::string netmask = PrefixToNetmask(prefixLength);
  if (netmask.empty()) {
    LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeError, 8000, "Invalid Prefix Length: %d", prefixLength);
    return false;
  }
  return ApplyIpAddress(address, netmask.c_str(), mtu, save);
}

// A null or empty gateway is a valid request for no default route: the delete runs, the add is
// skipped and the empty text is stored and, with save, written to the module file.
bool NetworkSettings::ApplyGateway(const char* gateway, bool save) {
  std::string text = gateway ? gateway : "";
  if (!text.empty() && !IsValidIpv4Address(text.c_str())) {
    LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeError, 8000,
             "Invalid gateway IP address in network config: %s", text.c_str());
    return false;
  }
  text = Bounded(text.c_str());
  std::lock_guard<std::mutex> apply(applyMutex_);
  if (!RunOrLog({"route", "del", "default"}, "Default route update")) return false;
  if (!text.empty() && !RunOrLog({"route", "add", "default", "gw", text}, "Default route update")) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Reached after the host accepted the requests, so a refused one leaves the previous gateway
    // text in the field.
    gateway_ = text;
  }
  if (save) ConfigModule::SetStringParamInFile("network", "gateway", text.c_str());
  LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeEvent, 8000, "Default route update - gateway=[%s]",
           text.c_str());
  return true;
}

bool NetworkSettings::ApplyNameserver(const char* nameserver, bool save, bool writeResolvConf) {
  if (!nameserver || !IsValidIpv4Address(nameserver)) {
    LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeError, 8000,
             "Invalid nameserver IP address in network config: %s", nameserver ? nameserver : "");
    return false;
  }
  const std::string text = Bounded(nameserver);
  std::lock_guard<std::mutex> apply(applyMutex_);
  {
    // The field is set before the file is written because WriteResolvConf takes its text from
    // GetNameserver. The inner block must end first, as that getter locks mutex_ itself. When the
    // write fails the new name server stays in memory, but it is not saved.
    std::lock_guard<std::mutex> lock(mutex_);
    nameserver_ = text;
  }
  if (writeResolvConf && !WriteResolvConf()) {
    LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeError, 8000, "Failed to write %s", GetResolvConf());
    return false;
  }
  if (save) ConfigModule::SetStringParamInFile("network", "nameserver", text.c_str());
  LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeEvent, 8000, "DNS update - nameserver=[%s]", text.c_str());
  return true;
}

bool NetworkSettings::WriteResolvConf() {
  const std::string line = "nameserver " + GetNameserver() + "\n";
  return ReplaceFileContents(GetResolvConf(), line.data(), line.size(), ".temp");
}

bool NetworkSettings::ReadResolvConf() {
  FILE* file = std::fopen(GetResolvConf(), "r");
  if (!file) return false;
  char line[1024] = "";
  bool read = std::fgets(line, sizeof line, file) != nullptr;
  std::fclose(file);
  // Just the first line is looked at, so a file that begins with a comment or a search entry gives
  // false and leaves the field alone. 11 is the length of "nameserver " with its space.
  if (!read || std::strncmp(line, "nameserver ", 11) != 0) return false;
  std::string address = line + 11;
  while (!address.empty() && (address.back() == '\n' || address.back() == '\r')) address.pop_back();
  // The line ending had to be stripped first, since the address check accepts no trailing
  // characters.
  if (!IsValidIpv4Address(address.c_str())) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  nameserver_ = Bounded(address.c_str());
  return true;
}

bool NetworkSettings::ApplyAliasRoutes() {
  uint32_t address = 0, netmask = 0, aliasAddress = 0, aliasNetmask = 0;
  if (!InterfaceAddress("eth0", &address, &netmask) || !InterfaceAddress("eth0:1", &aliasAddress, &aliasNetmask))
    return false;
  // The alias's netmask decides whether the two addresses share a subnet; eth0's own netmask is
  // used for the route below.
  if (!IsSameSubnetRaw(ntohl(address), ntohl(aliasAddress), ntohl(aliasNetmask))) return false;
  if (!RunOrLog({"route", "add", "-net", AddressText(address & netmask), "netmask", AddressText(netmask), "dev",
                 "eth0:1"},
                "Alias route"))
    return false;
  const std::string gateway = GetGateway();
  // Without a gateway the network route alone counts as success.
  return gateway.empty() || RunOrLog({"route", "add", "default", "gw", gateway, "dev", "eth0:1"}, "Alias route");
}

void NetworkSettings::RestartForNetworkChange() {
  std::function<void(const char*)> ender;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The callback is copied so that it runs without mutex_; it may then log or call the getters
    // without blocking on this thread's own lock.
    ender = ender_;
  }
  if (ender) ender("Network Settings Applied Changes");
}

void NetworkSettings::SetProcessEnder(std::function<void(const char* reason)> ender) {
  std::lock_guard<std::mutex> lock(mutex_);
  ender_ = std::move(ender);
}

bool GetInterfaceAddress(const char* name, std::string out[2]) {
  uint32_t address = 0, netmask = 0;
  // Both output texts are left as they were when the name is null or the kernel refuses either
  // query.
  if (!name || !out || !InterfaceAddress(name, &address, &netmask)) return false;
  out[0] = AddressText(address);
  out[1] = AddressText(netmask);
  return true;
}

void NetworkSettings::WriteProtocolsXml(ConfigOnvifWriter* writer) {
  if (!writer) return;
  writer->WriteInt("discoverable", discoverable_ ? 1 : 0, "\t");
  writer->WriteLine("<network_protocols>\n", "\t");
  http_.ToXml(writer);
  https_.ToXml(writer);
  writer->WriteLine("</network_protocols>\n", "\t");
}

void NetworkSettings::ReadProtocolsXml(ConfigOnvifReader* reader, IXML_Node* parent) {
  if (!reader) return;
  // A missing element keeps the current setting, and a missing list below leaves both protocol
  // entries unchanged.
  if (const char* discoverable = reader->ChildText(parent, "discoverable")) discoverable_ = std::atoi(discoverable) != 0;
  IXML_Node* list = reader->FindFirst(parent, "network_protocols");
  if (!list) return;
  // Both entries search the same list and pick their element by name, so the order in the document
  // does not matter.
  http_.FromXml(reader, list);
  https_.FromXml(reader, list);
}
