// The camera's PTZ library "libvuptz.so", bound at run time: loads it, looks up the six calls the system uses and
// serves them as a PTZPresetSource. A missing library or call leaves it not loaded, so the system runs without
// presets. Load once, on one thread; the calls may then run on any thread.
#pragma once

#include <string>

#include "camera/PTZPresetSource.h"
#include "vuro/VuPtz.h"

class PTZLibraryInfo : public PTZPresetSource {
 public:
  // The name given to dlopen; tests pass a path.
  explicit PTZLibraryInfo(const char* libraryName = "libvuptz.so");
  ~PTZLibraryInfo() override;
  PTZLibraryInfo(const PTZLibraryInfo&) = delete;
  PTZLibraryInfo& operator=(const PTZLibraryInfo&) = delete;

  // Loads and binds; logs Event 15001 for a missing library, Error 15001 for a missing call.
  bool Load();
  bool IsLoaded() const { return loaded_; }

  // vu_ptz_create, then the app group instance (which must be non-zero).
  bool Start(std::string& error) override;
  // vu_ptz_destroy when Start started the library.
  void Stop() override;
  bool QueryPresets(int channel, std::vector<std::string>& entries, std::string& error) override;
  bool GetStatus(int channel, PTZRawPosition* position) override;
  bool GetMaxZoom(int channel, float* maxZoom) override;

  int appGroupInstance = 0;

 private:
  std::string name_;
  bool loaded_ = false;
  bool created_ = false;
  void* handle_ = nullptr;
  VuPtzCreateFn create_ = nullptr;
  VuPtzDestroyFn destroy_ = nullptr;
  VuPtzQueryPresetsFn queryPresets_ = nullptr;
  VuPtzAppGroupInstanceFn getAppGroupInstance_ = nullptr;
  VuPtzGetStatusFn getStatus_ = nullptr;
  VuPtzGetLimitsFn getLimits_ = nullptr;
};
