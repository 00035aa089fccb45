/*
 * Checks the lane record given to an image-processing class: size is compared before version, the
 * first mismatch is logged as fatal and gives 0, and no other field of the record is looked at.
 */
#include "analysis/parking/IPClassInterface.h"

#include "analysis/parking/ModuleEventLog.h"

namespace {
void Refuse(const char* text) { ModuleEventLog::Write("AppAnalyserLib", -1, -1, 1, ModuleEventLog::kFatal, text); }
}  // namespace

int CheckIPClassInterface(const IPClassInterface* record) {
  if (record == nullptr) {
    Refuse("CheckIPClassInterface data=NULL");
    return 0;
  }
  if (record->size != kIPClassInterfaceSize) {
    Refuse("CheckIPClassInterface structure size error");
    return 0;
  }
  if (record->version != kIPClassInterfaceVersion) {
    Refuse("CheckIPClassInterface IPClass interface version error");
    return 0;
  }
  return 1;
}

int IsModuleSignature(int32_t value) { return value == kModuleSignature ? 1 : 0; }
