/*
 * Serves the C parameter calls from the store of the current or default platform, which is looked
 * up anew at each read, so a handle keeps no link to any platform.
 */
#include "vuro/VuParameter.h"

#include <string>

#include "vuro/ParameterStore.h"
#include "vuro/Platform.h"

struct VuParameter {
  std::string appName;
};

namespace {
GQuark ErrorDomain() { return g_quark_from_static_string("vuparameter-error"); }
}  // namespace

extern "C" {

VuParameter* vu_parameter_new(const gchar* app_name, GError** error) {
  if (!app_name || !*app_name) {
    g_set_error(error, ErrorDomain(), 1, "an application name is required");
    return nullptr;
  }
  return new VuParameter{app_name};
}

gboolean vu_parameter_get(VuParameter* handle, const gchar* name, gchar** value, GError** error) {
  if (!handle || !name || !value) {
    g_set_error(error, ErrorDomain(), 2, "missing handle, name or value address");
    return FALSE;
  }
  // The store writes into a local text first; *value is assigned only after success, so a failed
  // read leaves the caller nothing to free.
  std::string text;
  if (!vuro::Platform::CurrentOrDefault().Parameters().Get(name, &text)) {
    g_set_error(error, ErrorDomain(), 3, "Parameter %s not found", name);
    return FALSE;
  }
  *value = g_strdup(text.c_str());
  return TRUE;
}

void vu_parameter_free(VuParameter* handle) { delete handle; }
}
