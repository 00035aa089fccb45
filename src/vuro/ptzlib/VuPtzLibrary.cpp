// The simulated "libvuptz.so": answers from the state file named by VURO_PTZ_STATE, read anew at each call.
// Without a state file there is no PTZ driver: vu_ptz_create fails as on a camera without PTZ.
#include <glib.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "vuro/PtzState.h"
#include "vuro/VuPtz.h"

// Unmangled names with default visibility let a program that binds at run time find the calls by
// their plain names.
#define VUPTZ_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Copied into GLib's table: a static string would dangle once the library is unloaded.
GQuark ErrorDomain() { return g_quark_from_string("vuptz-error"); }

// False without a path or a readable file, which Begin reports as a missing driver. A readable but
// empty file still goes to Parse and counts as a driver.
bool ReadState(vuro::PtzState* state) {
  const char* path = std::getenv(vuro::kPtzStateEnvironment);
  if (!path || !*path) return false;
  std::ifstream file(path);
  if (!file) return false;
  std::ostringstream text;
  text << file.rdbuf();
  *state = vuro::PtzState::Parse(text.str(), nullptr);
  return true;
}

// The state when the call may go on; otherwise false with the error set.
bool Begin(const char* function, vuro::PtzState* state, GError** error) {
  if (!ReadState(state)) {
    g_set_error(error, ErrorDomain(), 1, "%s: no PTZ driver on this camera", function);
    return false;
  }
  // Which calls are refused is part of the state itself, so this test can only follow a successful
  // read.
  if (state->Fails(function)) {
    g_set_error(error, ErrorDomain(), 2, "%s: the PTZ driver refused the request", function);
    return false;
  }
  return true;
}

// Converts to 16.16 fixed point, rounding to the nearest step: 1.5 gives 98304. Clamping comes
// before the cast, because casting an out-of-range double is undefined; 40000 would be 2621440000
// and is held at INT32_MAX.
int32_t Fixed(double value) {
  double raw = std::round(value * 65536.0);
  if (raw > 2147483647.0) return INT32_MAX;
  if (raw < -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(raw);
}

}  // namespace

VUPTZ_EXPORT gint vu_ptz_create(GError** error) {
  vuro::PtzState state;
  // Success is answered with exactly 1, so each successful caller counts as the one that started
  // the library and owes vu_ptz_destroy.
  return Begin("vu_ptz_create", &state, error) ? 1 : 0;
}

VUPTZ_EXPORT void vu_ptz_destroy(GError** error) {
  vuro::PtzState state;
  // No state is held between calls, so nothing is released here; Begin runs only to report a
  // missing driver or a refusal through error.
  Begin("vu_ptz_destroy", &state, error);
}

VUPTZ_EXPORT gint vu_ptz_control_queue_get_app_group_instance(GError** error) {
  vuro::PtzState state;
  // The preset query accepts any instance but 0, which leaves 0 free to mean failure here.
  return Begin("vu_ptz_control_queue_get_app_group_instance", &state, error) ? 3 : 0;
}

VUPTZ_EXPORT GList* vu_ptz_preset_handler_query_presets(gint appGroupInstance, gint channel, gint flags,
                                                        GError** error) {
  (void)flags;
  vuro::PtzState state;
  if (!Begin("vu_ptz_preset_handler_query_presets", &state, error)) return nullptr;
  if (appGroupInstance == 0 || channel < 1) {
    g_set_error(error, ErrorDomain(), 3, "no preset handler for instance %d channel %d", appGroupInstance, channel);
    return nullptr;
  }
  GList* list = nullptr;
  // Appending keeps the order of the state's presets. Each text is a separate heap copy, so the
  // caller frees the texts as well as the list.
  for (const vuro::PtzPresetState& preset : state.presets)
    list = g_list_append(list, g_strdup(vuro::PtzState::PresetText(preset).c_str()));
  return list;
}

VUPTZ_EXPORT gboolean vu_ptz_movement_handler_get_ptz_status(gint channel, gint flags, gpointer reserved,
                                                             VuPtzStatus** status, GError** error) {
  (void)flags;
  (void)reserved;
  vuro::PtzState state;
  if (!status || !Begin("vu_ptz_movement_handler_get_ptz_status", &state, error) || channel < 1) return FALSE;
  // The zeroed record leaves the three speed fields at 0, so the camera is reported as standing
  // still.
  VuPtzStatus* record = g_new0(VuPtzStatus, 1);
  record->pan = Fixed(state.pan);
  record->tilt = Fixed(state.tilt);
  // The state's zoom counts ten-thousandths of the maximum: 5000 with a maximum of 20 gives 10.0,
  // or 655360 in the record.
  record->zoom = Fixed(state.zoom * state.maxZoom / 10000.0);
  *status = record;
  return TRUE;
}

#ifndef VUPTZ_WITHOUT_LIMITS
// Building with VUPTZ_WITHOUT_LIMITS leaves this symbol out, so a caller's lookup of it fails
// while the other five calls still bind.
VUPTZ_EXPORT gboolean vu_ptz_movement_handler_get_ptz_limits(gint channel, gint flags, gpointer reserved,
                                                             VuPtzLimits** limits, GError** error) {
  (void)flags;
  (void)reserved;
  vuro::PtzState state;
  if (!limits || !Begin("vu_ptz_movement_handler_get_ptz_limits", &state, error) || channel < 1) return FALSE;
  VuPtzLimits* record = g_new0(VuPtzLimits, 1);
  // The pan and tilt ranges and the minimum zoom are constants; only the maximum zoom follows the
  // state file.
  record->minPan = Fixed(-180);
  record->maxPan = Fixed(180);
  record->minTilt = Fixed(-90);
  record->maxTilt = Fixed(90);
  record->minZoom = Fixed(1);
  record->maxZoom = Fixed(state.maxZoom);
  *limits = record;
  return TRUE;
}
#endif
