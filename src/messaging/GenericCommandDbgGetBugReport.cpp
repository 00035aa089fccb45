#include "messaging/GenericCommandDbgGetBugReport.h"

#include <string>

#include "messaging/IVnxDevice.h"

int GenericCommandDbgGetBugReport::Execute() {
  std::string path;
  return device_ != nullptr && device_->CreateBugReport(&path) ? 0 : -1;
}
