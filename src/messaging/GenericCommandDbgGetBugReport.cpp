#include "messaging/GenericCommandDbgGetBugReport.h"

#include <string>

#include "messaging/IVnxDevice.h"

int GenericCommandDbgGetBugReport::Execute() {
  std::string path;
  return device_ != nullptr && device_->CreateBugReport(&path) ? 0 : -1;
}

std::string GenericCommandDbgGetBugReport::Refusal(GenericCommandPlan* plan) const {
  // After a reset it reports what the reset left, and that report stays.
  plan->Undoable("DbgGetBugReport");
  return std::string();
}
