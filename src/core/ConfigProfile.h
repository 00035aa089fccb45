// Configuration profiles: a named preset (key and value, such as traffic_direction=incoming) with settings of
// module parameters, and the factory that holds the registered profiles. The two traffic-direction profiles
// are registered before main() and carry no settings, so applying them changes nothing.
#pragma once

#include <string>
#include <vector>

struct ConfigProfileSetting {
  std::string module;
  std::string name;
  std::string value;
};

class ConfigProfile {
 public:
  ConfigProfile(const char* key, const char* value) : key_(key), value_(value) {}
  virtual ~ConfigProfile() = default;
  ConfigProfile(const ConfigProfile&) = delete;
  ConfigProfile& operator=(const ConfigProfile&) = delete;

  const char* GetKey() const { return key_; }
  const char* GetValue() const { return value_; }
  const std::vector<ConfigProfileSetting>& GetSettings() const { return settings_; }
  void AddSetting(const ConfigProfileSetting& setting) { settings_.push_back(setting); }

 private:
  const char* key_;
  const char* value_;
  std::vector<ConfigProfileSetting> settings_;
};

class ConfigProfileTrafficDirectionIncoming : public ConfigProfile {
 public:
  ConfigProfileTrafficDirectionIncoming() : ConfigProfile("traffic_direction", "incoming") {}
};

class ConfigProfileTrafficDirectionOutgoing : public ConfigProfile {
 public:
  ConfigProfileTrafficDirectionOutgoing() : ConfigProfile("traffic_direction", "outgoing") {}
};

// The registered profiles (not owned); registration happens before main(), lookups from any thread after.
class ProfileFactory {
 public:
  static ProfileFactory& GetInstance();

  // First profile with that value and key (both exact case), null when none.
  ConfigProfile* Find(const char* value, const char* key) const;
  void Add(ConfigProfile* profile);

 private:
  std::vector<ConfigProfile*> profiles_;
};

// Registers the incoming, then the outgoing traffic-direction profile (done once by a static initializer).
void RegisterTrafficDirectionProfiles();
// "incoming" for 1, else "outgoing"; IsIncomingDirection is true for "incoming" only.
const char* TrafficDirectionName(int flag);
bool IsIncomingDirection(const char* text);
