/*
 * Moves the camera list, the server list and the API switches between the settings store and their
 * members, handing the store a default for each entry and bounds for each number. The lists store
 * a count and then numbered entries, so the count has to be read first. Cameras are kept in two
 * tables, index to identifier and back, which must change together. CApiSettings::Load leaves the
 * cameras out; they need their own Load through Cameras().
 */
#include "foundation/CApiSettings.h"

#include <string>

#include "foundation/Registry.h"

namespace {

const char kRoot[] = "Software\\VANTREL";
const char kCameras[] = "API\\CONFIGURATION";
const char kServers[] = "API\\CONFIGSERVEURS";
const char kSystem[] = "API\\SYSTEM";
const char kLive[] = "API\\LIVE";

// Indexed("camera", 3) gives "camera3"; numbering starts at 0.
std::string Indexed(const char* name, int index) { return name + std::to_string(index); }

}  // namespace

// kNoSlot is both the length of the reverse table and its filler, so the valid subscripts there
// are 0 to 99999.
CCameraList::CCameraList() : identifierToIndex_(kNoSlot, kNoSlot), indexToIdentifier_(kMaxCameras, kNoSlot) {}

bool CCameraList::Load() {
  RegistryGetIntDefault(kRoot, kCameras, "nbCamera", 1, 1, kMaxCameras, &nbCamera_);
  // Wipes the reverse entries of an earlier load, which could otherwise still answer for
  // identifiers no longer listed.
  identifierToIndex_.assign(kNoSlot, kNoSlot);
  for (int i = 0; i < nbCamera_; ++i) {
    int identifier = i + 1;
    RegistryGetIntDefault(kRoot, kCameras, Indexed("camera", i).c_str(), i + 1, 1, kNoSlot, &identifier);
    // Two indexes may hold one identifier. The forward table keeps both and the reverse one the
    // later: camera0 and camera1 both 5 give IndexOf(5) = 1.
    indexToIdentifier_[i] = identifier;
    // The highest identifier has no slot in the reverse table.
    if (identifier < kNoSlot) identifierToIndex_[identifier] = i;
  }
  return true;
}

// Entries numbered at or above the count are not removed from the store; Load does not read them
// because it stops at the count.
bool CCameraList::Save() const {
  RegistrySetInt(kRoot, kCameras, "nbCamera", nbCamera_);
  for (int i = 0; i < nbCamera_ && i < kMaxCameras; ++i) {
    RegistrySetInt(kRoot, kCameras, Indexed("camera", i).c_str(), indexToIdentifier_[i]);
  }
  return true;
}

int CCameraList::IdentifierAt(int index) const {
  return index >= 0 && index < kMaxCameras ? indexToIdentifier_[index] : kNoSlot;
}

int CCameraList::IndexOf(int identifier) const {
  // Identifier 0 passes the range test but still yields kNoSlot, as Load files identifiers from 1
  // up.
  return identifier >= 0 && identifier < kNoSlot ? identifierToIndex_[identifier] : kNoSlot;
}

bool CServerList::Load() {
  RegistryGetBoolDefault(kRoot, kServers, "superviseThisComputer", false, &superviseThisComputer_);
  RegistryGetIntDefault(kRoot, kServers, "nbServers", 0, 0, kMaxServers, &nbServers_);
  for (int i = 0; i < nbServers_; ++i) {
    RegistryGetIntDefault(kRoot, kServers, Indexed("idServer", i).c_str(), i + 1, 0, 255, &servers_[i].id);
    // The entry's name is also its default value, so a server without a stored name is called, for
    // instance, "nameServer2".
    const std::string key = Indexed("nameServer", i);
    char name[kRegistryValueSize];
    RegistryGetStringDefault(kRoot, kServers, key.c_str(), key.c_str(), name, sizeof name);
    servers_[i].name = name;
  }
  return true;
}

bool CServerList::Save() const {
  RegistrySetBool(kRoot, kServers, "superviseThisComputer", superviseThisComputer_);
  RegistrySetInt(kRoot, kServers, "nbServers", nbServers_);
  for (int i = 0; i < nbServers_ && i < kMaxServers; ++i) {
    RegistrySetInt(kRoot, kServers, Indexed("idServer", i).c_str(), servers_[i].id);
    RegistrySetString(kRoot, kServers, Indexed("nameServer", i).c_str(), servers_[i].name.c_str());
  }
  return true;
}

bool CApiSettings::Load() {
  servers_.Load();
  LoadSystem();
  LoadLive();
  return true;
}

bool CApiSettings::LoadSystem() {
  RegistryGetBoolDefault(kRoot, kSystem, "optimiseMediaCpu", false, &optimiseMediaCpu_);
  // 120 is both default and lower bound, so the store can raise this value up to 600 but not lower
  // it.
  RegistryGetIntDefault(kRoot, kSystem, "StatusErrSec", 120, 120, 600, &statusErrSec_);
  RegistryGetIntDefault(kRoot, kSystem, "ConfigReqSec", 60, 10, 600, &configReqSec_);
  RegistryGetBoolDefault(kRoot, kSystem, "autoMsgRequest", true, &autoMsgRequest_);
  return true;
}

bool CApiSettings::LoadLive() {
  RegistryGetBoolDefault(kRoot, kLive, "lissageImageLive", true, &lissageImageLive_);
  RegistryGetBoolDefault(kRoot, kLive, "strechImageLive", true, &strechImageLive_);
  RegistryGetBoolDefault(kRoot, kLive, "displayTimings", false, &displayTimings_);
  return true;
}
