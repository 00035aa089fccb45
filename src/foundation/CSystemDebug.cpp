/*
 * Keeps two debug flags in memory, read once from the settings store, and writes one back only
 * when it changes.
 */
#include "foundation/CSystemDebug.h"

#include "foundation/Registry.h"

namespace {

const char kRoot[] = "Software\\VANTREL";
const char kSub[] = "SYSTEM\\debug";

bool Store(const char* name, bool flag, bool* field) {
  if (*field == flag) return flag;
  *field = flag;
  // The field already has the new flag here, so memory keeps it even when this write fails.
  return RegistrySetBool(kRoot, kSub, name, flag);
}

}  // namespace

CSystemDebug::CSystemDebug() {
  RegistryGetBoolDefault(kRoot, kSub, "systemDebug", false, &systemDebug_);
  RegistryGetBoolDefault(kRoot, kSub, "displayWindows", false, &displayWindows_);
}

bool CSystemDebug::SetSystemDebug(bool flag) { return Store("systemDebug", flag, &systemDebug_); }

bool CSystemDebug::SetDisplayWindows(bool flag) { return Store("displayWindows", flag, &displayWindows_); }

CSystemDebug& GetSystemDebug() {
  // Never deleted, so it stays usable by code running during process exit.
  static CSystemDebug* instance = new CSystemDebug();
  return *instance;
}
