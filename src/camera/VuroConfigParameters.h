// Dumps the camera platform's own settings for the bug report: a fixed list of platform parameters read through
// the parameter library and written as name=value lines into "axconfigparam.txt" of the report folder.
// One object per report, used on one thread.
#pragma once

#include <glib.h>

#include <string>
#include <vector>

struct VuParameter;

class VuroConfigParameters {
 public:
  VuroConfigParameters() = default;
  // Frees the error, the last value and the handle.
  ~VuroConfigParameters();
  VuroConfigParameters(const VuroConfigParameters&) = delete;
  VuroConfigParameters& operator=(const VuroConfigParameters&) = delete;

  // The library handle for the application (null when the library refused).
  VuParameter* Open(const char* appName);
  // Writes "<folder>/axconfigparam.txt": one "name=value" line per readable parameter of the list, in list
  // order. A path longer than 255 characters, or a file that cannot be opened, is reported on standard output
  // and nothing is written.
  void GenerateBugReport(const char* folder);

  // The parameter names in list order, ranges of indexed groups expanded member by member.
  static std::vector<std::string> ParameterNames();

 private:
  VuParameter* handle_ = nullptr;
  GError* error_ = nullptr;
  gchar* value_ = nullptr;
};
