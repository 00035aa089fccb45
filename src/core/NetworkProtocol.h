// One network service of the device by name, port and enabled state, with the configuration key under which its
// port is saved ("http_port" in the "communication" module for the HTTP entry). Any thread.
#pragma once

#include <atomic>
#include <string>

class ConfigOnvifReader;
class ConfigOnvifWriter;
class IXML_Node;

class NetworkProtocol {
 public:
  NetworkProtocol(const char* name, int port, bool enabled);
  virtual ~NetworkProtocol() = default;
  NetworkProtocol(const NetworkProtocol&) = delete;
  NetworkProtocol& operator=(const NetworkProtocol&) = delete;

  virtual int GetPort() { return port_.load(); }
  bool IsEnabled() const { return enabled_.load(); }
  const std::string& GetName() const { return name_; }
  // The key (not copied; may be null). The entry keyed "http_port" is the HTTP port that the HTTP service reads
  // from CommunicationSettings, so its changes are mirrored there.
  void SetConfigKey(const char* key) { key_ = key; }
  const char* GetConfigKey() const { return key_; }

  // Stores the port and state when either differs; with save and a key, also stores the port in the
  // "communication" module file and logs the update.
  virtual void Update(int port, bool enabled, bool save);
  // Writes the entry as a "protocol" element through the writer; 1.
  virtual int ToXml(ConfigOnvifWriter* writer);
  // Takes port and state from the first "protocol" child of parent whose "name" equals this name (any case); 1.
  virtual int FromXml(ConfigOnvifReader* reader, IXML_Node* parent);

 private:
  std::string name_;
  std::atomic<int> port_;
  std::atomic<bool> enabled_;
  const char* key_ = nullptr;
};
