/*
 * Obtains the platform's parameter dump as a file in a given folder and passes the preset-list
 * request on when both sides exist.
 */
#include "app/CameraBugReportHooks.h"

#include <sys/stat.h>

#include "camera/PTZPresetManager.h"
#include "camera/VuroConfigParameters.h"

namespace {

const char kDumpName[] = "axconfigparam.txt";

}  // namespace

bool CameraBugReportHooks::WritePlatformParameters(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || path.compare(slash + 1, std::string::npos, kDumpName) != 0) return false;
  VuroConfigParameters dump;
  dump.Open(appName_.c_str());
  // The dump gets only the folder: "/tmp/r/axconfigparam.txt" is cut to "/tmp/r", so success is
  // judged by the file found afterwards.
  dump.GenerateBugReport(path.substr(0, slash).c_str());
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void CameraBugReportHooks::AppendPresetListXml(IXML_Node* list) {
  if (presets_ != nullptr && list != nullptr) presets_->AppendPresetListXml(list);
}
