// The camera platform's PTZ library "libvuptz.so" as its callers bind it at run time: the six calls and records.
// Positions are 32-bit fixed-point values with 16 fraction bits; records and preset texts are g_malloc'd (g_free).
#pragma once

#include <glib.h>
#include <stdint.h>

extern "C" {

// Live position: pan, tilt and zoom in 16.16 fixed point at byte offsets 0, 8 and 16.
struct VuPtzStatus {
  int32_t pan;
  int32_t panSpeed;
  int32_t tilt;
  int32_t tiltSpeed;
  int32_t zoom;
  int32_t zoomSpeed;
};

// Limits: the maximum zoom in 16.16 fixed point at byte offset 20.
struct VuPtzLimits {
  int32_t minPan;
  int32_t maxPan;
  int32_t minTilt;
  int32_t maxTilt;
  int32_t minZoom;
  int32_t maxZoom;
};

// Non-zero when usable; exactly 1 when this call started the library (so vu_ptz_destroy is due).
typedef gint (*VuPtzCreateFn)(GError** error);
typedef void (*VuPtzDestroyFn)(GError** error);
// GList of heap texts "presetposno<n>=<name>:pan=<p>:tilt=<t>:zoom=<z>", null when none or on failure.
typedef GList* (*VuPtzQueryPresetsFn)(gint appGroupInstance, gint channel, gint flags, GError** error);
typedef gint (*VuPtzAppGroupInstanceFn)(GError** error);
typedef gboolean (*VuPtzGetStatusFn)(gint channel, gint flags, gpointer reserved, VuPtzStatus** status,
                                     GError** error);
typedef gboolean (*VuPtzGetLimitsFn)(gint channel, gint flags, gpointer reserved, VuPtzLimits** limits,
                                     GError** error);
}

namespace vuro {

// Folder of the built "libvuptz.so" (on every platform program's run path) and of its variant without
// vu_ptz_movement_handler_get_ptz_limits.
const char* PtzLibraryFolder();
const char* PtzLibraryVariantFolder();

}  // namespace vuro
