/*
 * Loads a PTZ control library at run time and wraps its C functions for presets, position and zoom
 * limit. Load must succeed first, as it fills the function pointers the other calls go through.
 * Start then creates the library's state and obtains the instance that QueryPresets passes on.
 * Stop undoes Start and has to come before destruction, because the destructor only closes the
 * library.
 */
#include "camera/PTZLibraryInfo.h"

#include <dlfcn.h>

#include <cstring>

#include "foundation/LogEvent.h"
#include "vuro/FixMath.h"

namespace {

// Takes ownership: the text is copied before the error is freed, so the caller's pointer is dead
// afterwards.
std::string TakeError(GError* error) {
  std::string message = error && error->message ? error->message : "";
  if (error) g_error_free(error);
  return message;
}

}  // namespace

PTZLibraryInfo::PTZLibraryInfo(const char* libraryName) : name_(libraryName ? libraryName : "libvuptz.so") {}

PTZLibraryInfo::~PTZLibraryInfo() {
  if (handle_) dlclose(handle_);
}

bool PTZLibraryInfo::Load() {
  handle_ = dlopen(name_.c_str(), RTLD_NOW);
  // Reading the error also clears it, so each dlerror call after a dlsym below reports that lookup
  // alone.
  const char* error = dlerror();
  if (!handle_ || error) {
    LogEvent(__FILE__, 1, "system", -1, "PtzPreset", LogTypeEvent, 15001, "Unable to dynamically load ptz libary %s. %s",
             name_.c_str(), error ? error : "");
    return false;
  }
  struct Symbol {
    const char* name;
    void** slot;
  } symbols[] = {
      {"vu_ptz_create", reinterpret_cast<void**>(&create_)},
      {"vu_ptz_destroy", reinterpret_cast<void**>(&destroy_)},
      {"vu_ptz_preset_handler_query_presets", reinterpret_cast<void**>(&queryPresets_)},
      {"vu_ptz_control_queue_get_app_group_instance", reinterpret_cast<void**>(&getAppGroupInstance_)},
      {"vu_ptz_movement_handler_get_ptz_status", reinterpret_cast<void**>(&getStatus_)},
      {"vu_ptz_movement_handler_get_ptz_limits", reinterpret_cast<void**>(&getLimits_)},
  };
  for (const Symbol& symbol : symbols) {
    *symbol.slot = dlsym(handle_, symbol.name);
    error = dlerror();
    if (!*symbol.slot || error) {
      LogEvent(__FILE__, 1, "system", -1, "PtzPreset", LogTypeError, 15001, "Unable to get symbol %s. %s",
               symbol.name, error ? error : "");
      return false;
    }
  }
  // Set only once all six symbols are resolved; the other methods test it before using a pointer.
  loaded_ = true;
  return true;
}

bool PTZLibraryInfo::Start(std::string& error) {
  if (!loaded_) return false;
  GError* failure = nullptr;
  gint created = create_(&failure);
  error = TakeError(failure);
  if (created == 0) return false;
  // Only a result of 1 obliges Stop to call destroy_; other non-zero results merely let Start go
  // on.
  created_ = created == 1;
  // TakeError has freed the earlier error, and GLib expects a null error pointer on entry.
  failure = nullptr;
  appGroupInstance = getAppGroupInstance_(&failure);
  std::string message = TakeError(failure);
  if (!message.empty()) error = message;
  return appGroupInstance != 0;
}

void PTZLibraryInfo::Stop() {
  if (loaded_ && created_) destroy_(nullptr);
  created_ = false;
}

bool PTZLibraryInfo::QueryPresets(int channel, std::vector<std::string>& entries, std::string& error) {
  if (!loaded_) return true;
  GError* failure = nullptr;
  GList* list = queryPresets_(appGroupInstance, channel, 1, &failure);
  // Success is judged by the pointer, since an error's message may be empty.
  bool ok = failure == nullptr;
  error = TakeError(failure);
  for (GList* item = list; item; item = item->next) {
    if (item->data) entries.emplace_back(static_cast<const char*>(item->data));
    // The strings are freed one by one, as g_list_free releases only the list's own nodes.
    g_free(item->data);
  }
  g_list_free(list);
  return ok;
}

// On failure the position is left unchanged.
bool PTZLibraryInfo::GetStatus(int channel, PTZRawPosition* position) {
  VuPtzStatus* status = nullptr;
  if (!loaded_) return false;
  if (!getStatus_(channel, 1, nullptr, &status, nullptr) || !status) {
    g_free(status);  // a record left by a failed call is not read
    return false;
  }
  const float scale = fx_xtof_tab[16];
  position->pan = static_cast<float>(status->pan) * scale;
  position->tilt = static_cast<float>(status->tilt) * scale;
  position->zoom = static_cast<float>(status->zoom) * scale;
  g_free(status);
  return true;
}

bool PTZLibraryInfo::GetMaxZoom(int channel, float* maxZoom) {
  VuPtzLimits* limits = nullptr;
  if (!loaded_) return false;
  if (!getLimits_(channel, 1, nullptr, &limits, nullptr) || !limits) {
    g_free(limits);
    return false;
  }
  *maxZoom = static_cast<float>(limits->maxZoom) * fx_xtof_tab[16];
  g_free(limits);
  return true;
}
