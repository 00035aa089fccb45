// What the preset list and the preset manager need of the camera's PTZ library: start and stop, the presets of a
// channel in the library's text form, the live position and the maximum zoom. PTZLibraryInfo binds the real
// library; without one, every preset list is empty and no position is known.
#pragma once

#include <string>
#include <vector>

// A live position as the library reports it, already scaled from 16.16 fixed point (zoom in the camera's units).
struct PTZRawPosition {
  float pan = 0.0f;
  float tilt = 0.0f;
  float zoom = 0.0f;
};

class PTZPresetSource {
 public:
  virtual ~PTZPresetSource() = default;
  // Makes the library usable; false with the library's message (possibly empty) when it cannot be used.
  virtual bool Start(std::string& error) {
    (void)error;
    return true;
  }
  // Releases what Start began (only when Start reported that it started the library).
  virtual void Stop() {}
  // Appends one text per preset in the library's order; false with an error message when the query failed
  // (the texts then hold what the library still returned).
  virtual bool QueryPresets(int channel, std::vector<std::string>& entries, std::string& error) = 0;
  // The live position; false when the library cannot tell.
  virtual bool GetStatus(int channel, PTZRawPosition* position) {
    (void)channel;
    (void)position;
    return false;
  }
  // The camera's maximum zoom; false when the library cannot tell.
  virtual bool GetMaxZoom(int channel, float* maxZoom) {
    (void)channel;
    (void)maxZoom;
    return false;
  }
};
