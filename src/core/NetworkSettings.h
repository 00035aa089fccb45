// The device's IP configuration as the application knows it (address, netmask, MTU, gateway, name server, MAC)
// and its HTTP and HTTPS entries. Changes go to the host through the host-operation seam (Env::Host()), never
// directly; a refused value or a failed request changes nothing and is logged as an error.
// Every field is read and written under the settings' mutex, which is never held across a host request, a
// save or a log record; apply operations are serialized. Getters return copies. Any thread.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/NetworkProtocol.h"

class ConfigOnvifReader;
class ConfigOnvifWriter;
class IXML_Node;

class NetworkSettings {
 public:
  static constexpr size_t kMaxIpAddressLength = 32;

  // Defaults: 192.168.123.252/255.255.255.0, MTU 1500, no gateway, name server 192.168.123.1; the MAC address is
  // read from the Ethernet platform; HTTP entry 8080 enabled (key "http_port"), HTTPS 443 disabled.
  NetworkSettings();
  virtual ~NetworkSettings();
  NetworkSettings(const NetworkSettings&) = delete;
  NetworkSettings& operator=(const NetworkSettings&) = delete;

  std::string GetIpAddress();
  std::string GetNetmask();
  int GetMtu();
  std::string GetGateway();
  std::string GetNameserver();
  // 12 upper-case hexadecimal digits; empty when the platform could not tell.
  std::string GetMacAddress();
  static const char* GetInterfaceName() { return "eth0"; }
  NetworkProtocol& GetHttpEntry() { return http_; }
  NetworkProtocol& GetHttpsEntry() { return https_; }

  // The discovered address (at most 32 characters); a null address changes nothing. Nothing is applied or saved.
  void SetCurrentIp(const char* address);
  // As SetCurrentIp, but a null address empties it.
  void SetIpAddress(const char* address);
  void InitializeMACAddress();

  // Sets the address on eth0:1 and the MTU of eth0; with save, stores "ipaddress", "netmask" and "mtu" in the
  // "network" module file. False (error logged, nothing changed) for an invalid address, a netmask that is not
  // one of the 32 contiguous masks, or a refused host request.
  bool ApplyIpAddress(const char* address, const char* netmask, int mtu, bool save);
  bool ApplyIpAddressWithPrefix(const char* address, int prefixLength, int mtu, bool save);
  // Replaces the default route (none for an empty gateway); with save stores "gateway".
  bool ApplyGateway(const char* gateway, bool save);
  // Stores the name server; with writeResolvConf rewrites the resolver file, with save stores "nameserver".
  bool ApplyNameserver(const char* nameserver, bool save, bool writeResolvConf);
  bool WriteResolvConf();
  // Takes the name server of the first line of the resolver file when it is "nameserver <IPv4>".
  bool ReadResolvConf();
  // Adds the routes of eth0's network and of the gateway over eth0:1 when both lie in one subnet.
  bool ApplyAliasRoutes();
  int GetPrefixLength();
  // Asks the device to end the process ("Network Settings Applied Changes"), so that it starts again on the new
  // settings; nothing without a device.
  void RestartForNetworkChange();
  // The device's way to end the process in order (set by the device that owns these settings).
  void SetProcessEnder(std::function<void(const char* reason)> ender);

  bool IsDiscoverable() const { return discoverable_; }
  void SetDiscoverable(bool on) { discoverable_ = on; }
  // The protocol list: "discoverable", then the entries inside "network_protocols".
  void WriteProtocolsXml(ConfigOnvifWriter* writer);
  void ReadProtocolsXml(ConfigOnvifReader* reader, IXML_Node* parent);

 private:
  std::string Copy(const std::string& field);
  bool RunOrLog(const std::vector<std::string>& arguments, const char* what);

  bool discoverable_ = true;
  std::mutex mutex_;
  std::mutex applyMutex_;  // serializes the apply operations
  std::string ipAddress_ = "192.168.123.252";
  std::string netmask_ = "255.255.255.0";
  int mtu_ = 1500;
  std::string gateway_;
  std::string nameserver_ = "192.168.123.1";
  std::string mac_;
  NetworkProtocol http_{"HTTP", 8080, true};
  NetworkProtocol https_{"HTTPS", 443, false};
  std::function<void(const char*)> ender_;  // guarded by mutex_
};

// The interface's IPv4 address and netmask, dotted; false when the kernel cannot tell them.
bool GetInterfaceAddress(const char* name, std::string out[2]);
