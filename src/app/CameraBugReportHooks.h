// The camera's part of the bug report: the platform's parameter dump and the PTZ preset list. Used on the thread
// that builds the report; each dump opens its own parameter handle.
#pragma once

#include <string>

#include "core/DbgBugReport.h"

class PTZPresetManager;

class CameraBugReportHooks : public BugReportHooks {
 public:
  // presets may be null (no preset list); not owned.
  CameraBugReportHooks(const std::string& appName, PTZPresetManager* presets)
      : appName_(appName), presets_(presets) {}

  // The dump always has the name "axconfigparam.txt": path must end with it.
  bool WritePlatformParameters(const std::string& path) override;
  void AppendPresetListXml(IXML_Node* list) override;

 private:
  std::string appName_;
  PTZPresetManager* presets_;
};
