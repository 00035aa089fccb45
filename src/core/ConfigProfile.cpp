/*
 * Keeps a list of profile pointers and fills it with the two traffic-direction presets during
 * static initialization. Find searches it in order of registration, so the first of two equal
 * profiles wins.
 */
#include "core/ConfigProfile.h"

#include <cstring>

ProfileFactory& ProfileFactory::GetInstance() {
  static ProfileFactory* factory = new ProfileFactory();  // never destroyed: profiles live until the end
  return *factory;
}

ConfigProfile* ProfileFactory::Find(const char* value, const char* key) const {
  if (!value || !key) return nullptr;
  for (ConfigProfile* profile : profiles_) {
    if (std::strcmp(profile->GetValue(), value) == 0 && std::strcmp(profile->GetKey(), key) == 0) return profile;
  }
  return nullptr;
}

void ProfileFactory::Add(ConfigProfile* profile) {
  if (profile) profiles_.push_back(profile);
}

// The profiles are function-local statics, so the pointers stored in the factory stay valid after
// the return. The flag keeps a repeated call from adding them twice.
void RegisterTrafficDirectionProfiles() {
  static ConfigProfileTrafficDirectionIncoming incoming;
  static ConfigProfileTrafficDirectionOutgoing outgoing;
  static bool registered = false;
  if (registered) return;
  registered = true;
  ProfileFactory::GetInstance().Add(&incoming);
  ProfileFactory::GetInstance().Add(&outgoing);
}

namespace {

// Its initializer exists to run the registration; GetInstance creates the factory on first use, so
// initialization order between source files does not matter.
[[maybe_unused]] const bool kProfilesRegistered = (RegisterTrafficDirectionProfiles(), true);

}  // namespace

const char* TrafficDirectionName(int flag) { return flag == 1 ? "incoming" : "outgoing"; }

bool IsIncomingDirection(const char* text) { return text && std::strcmp(text, "incoming") == 0; }
