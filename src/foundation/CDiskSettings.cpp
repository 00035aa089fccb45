/*
 * Loads three bounded limits from one section of the settings store and saves them back; the
 * setters change the members only, so a new value needs Save to last.
 */
#include "foundation/CDiskSettings.h"

#include "foundation/Registry.h"

namespace {

const char kRoot[] = "Software\\VANTREL";
const char kSub[] = "SYSTEM\\compression";

}  // namespace

bool CDiskSettings::Load() {
  // The default is also the lower bound, here and for the purge limit.
  RegistryGetIntDefault(kRoot, kSub, "CriticalDiskSpaceInMb", 2000, 2000, 10000, &criticalDiskSpaceInMb_);
  RegistryGetIntDefault(kRoot, kSub, "PurgeDiskSpaceInMb", 4000, 4000, 10000, &purgeDiskSpaceInMb_);
  RegistryGetIntDefault(kRoot, kSub, "NbDayStorageFor24H", 7, 0, 10000, &nbDayStorageFor24H_);
  return true;
}

bool CDiskSettings::Save() const {
  return RegistrySetInt(kRoot, kSub, "CriticalDiskSpaceInMb", criticalDiskSpaceInMb_) &&
         RegistrySetInt(kRoot, kSub, "PurgeDiskSpaceInMb", purgeDiskSpaceInMb_) &&
         RegistrySetInt(kRoot, kSub, "NbDayStorageFor24H", nbDayStorageFor24H_);
}

// A refused value leaves the field as it was.
bool CDiskSettings::Set(int value, int* field) {
  if (value < 0 || value > 10000) return false;
  *field = value;
  return true;
}
