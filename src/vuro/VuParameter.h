// The camera platform's parameter library: a handle per application and reads of named parameters
// ("root.Image.I0.Appearance.Resolution"). Values are g_malloc'd texts that the caller releases with g_free.
#pragma once

#include <glib.h>

extern "C" {

typedef struct VuParameter VuParameter;

// Null with an error for a null or empty application name.
VuParameter* vu_parameter_new(const gchar* app_name, GError** error);
// True with *value a new text; false with an error (and *value untouched) for an unknown name.
gboolean vu_parameter_get(VuParameter* handle, const gchar* name, gchar** value, GError** error);
void vu_parameter_free(VuParameter* handle);
}
