// What the preset list needs of the camera's PTZ library: the presets of a channel in the library's text form.
// The binding of the PTZ library implements it; without one, every preset list is empty.
#pragma once

#include <string>
#include <vector>

class PTZPresetSource {
 public:
  virtual ~PTZPresetSource() = default;
  // Appends one text per preset in the library's order; false with an error message when the query failed
  // (the texts then hold what the library still returned).
  virtual bool QueryPresets(int channel, std::vector<std::string>& entries, std::string& error) = 0;
};
