/*
 * Moves relay-board settings between the settings store and an object. The Adam parameters are
 * held in fields: LoadAdamParams fills them, the setters change memory only, and SaveAdamParams
 * writes them out. The board type is not held here and passes straight through the caller's buffer
 * or text.
 */
#include "foundation/CRelayBoardSettings.h"

#include <strings.h>

#include <cstdio>

#include "foundation/CProductInfo.h"
#include "foundation/Registry.h"

namespace {

const char kRoot[] = "Software\\VANTREL";
const char kRelays[] = "Relays";
const char kAdam[] = "Relays\\AdamParams";
// The position is the type number, and BoardTypeName checks its range against a literal 2, so the
// two must change together.
const char* const kBoardTypes[] = {"None", "Adam", "Simulation"};

}  // namespace

bool CRelayBoardSettings::BoardTypeName(char* out, size_t outSize, int type) {
  if (out == nullptr || outSize == 0 || type < 0 || type > 2) return false;
  std::snprintf(out, outSize, "%s", kBoardTypes[type]);
  return true;
}

bool CRelayBoardSettings::IsAdamBoard(const char* text) { return text != nullptr && strcasecmp(text, "Adam") == 0; }

// Any text but "None" in any case counts as a board, even an empty or unknown one; null does not.
bool CRelayBoardSettings::IsBoardPresent(const char* text) { return text != nullptr && strcasecmp(text, "None") != 0; }

bool CRelayBoardSettings::LoadBoardType(char* out, size_t outSize) {
  // Rewritten at every load; its result has no effect on what the method returns.
  RegistrySetString(kRoot, kRelays, "#boardType (comment)", "None,Adam,Simulation");
  return RegistryGetStringDefault(kRoot, kRelays, "boardType", "None", out, outSize);
}

bool CRelayBoardSettings::SaveBoardType(const char* text) {
  return RegistrySetString(kRoot, kRelays, "boardType", text);
}

bool CRelayBoardSettings::LoadAdamParams() {
  // Needed first because the product decides both the default and the lower bound of nbModules
  // below.
  const bool selvorn = CProductInfo().IsSelvorn();
  RegistryGetIntDefault(kRoot, kAdam, "baseAdr", 1, 0, 1, &baseAdr_);
  RegistryGetIntDefault(kRoot, kAdam, "baudRate", 9600, 1200, 115200, &baudRate_);
  RegistryGetIntDefault(kRoot, kAdam, "Comm", 1, 1, 2, &comm_);
  char name[kRegistryValueSize];
  RegistryGetStringDefault(kRoot, kAdam, "ModuleName", "Adam-4055", name, sizeof name);
  moduleName_ = name;
  // For Selvorn the default is 0 and the range 0 to 6; for other products the default is 1 and the
  // range 1 to 6.
  RegistryGetIntDefault(kRoot, kAdam, "nbModules", selvorn ? 0 : 1, selvorn ? 0 : 1, 6, &nbModules_);
  RegistryGetIntDefault(kRoot, kAdam, "timeOutError", 10, 0, 3600, &timeOutError_);
  return true;
}

bool CRelayBoardSettings::SaveAdamParams() const {
  // Values written before a failure stay in the store; nothing is rolled back.
  if (!RegistrySetInt(kRoot, kAdam, "baseAdr", baseAdr_) || !RegistrySetInt(kRoot, kAdam, "baudRate", baudRate_) ||
      !RegistrySetInt(kRoot, kAdam, "Comm", comm_)) {
    return false;
  }
  // Derived from comm_ rather than held as a field: 1 stores true and 2 stores false. SetComm
  // accepts any number, and for others the stored entry is left as it was.
  if ((comm_ == 1 || comm_ == 2) && !RegistrySetBool(kRoot, kAdam, "UseRs232Converter", comm_ == 1)) return false;
  return RegistrySetString(kRoot, kAdam, "ModuleName", moduleName_.c_str()) &&
         RegistrySetInt(kRoot, kAdam, "nbModules", nbModules_) &&
         RegistrySetInt(kRoot, kAdam, "timeOutError", timeOutError_);
}

bool CRelayBoardSettings::SetTimeOutError(int value) {
  if (value < 0 || value > 3600) return false;
  timeOutError_ = value;
  return true;
}
