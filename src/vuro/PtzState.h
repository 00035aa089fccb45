// The simulated PTZ camera's state: presets, maximum zoom, live position and the calls scripted to fail.
// Written by the platform's PTZ control, read by "libvuptz.so" at each call; plain C++ so both can build it.
//
// State file format (text, one item per line, '#' starts a comment line, fields separated by blanks):
//   max-zoom <raw maximum zoom>                    the camera's maximum zoom in its own units (default 10000)
//   position <pan> <tilt> <zoom>                   live position; zoom on the 0-10000 scale of the maximum
//   preset <number> <pan> <tilt> <zoom> <name...>  one preset; zoom on the same 0-10000 scale; the name runs
//                                                  to the end of the line and may hold blanks but not ':'; a
//                                                  value written "-" is one the library leaves out of the
//                                                  preset's text (as a driver may)
//   fail <function>                                that library call fails (e.g. vu_ptz_create)
#pragma once

#include <string>
#include <vector>

namespace vuro {

// A preset value as the state file and the control line write it: a number, or "-" for one not given (NaN).
bool ParsePresetValue(const std::string& word, double* out);

// A value the library does not give is NaN (written "-").
struct PtzPresetState {
  int number = 0;
  double pan = 0;
  double tilt = 0;
  double zoom = 0;
  std::string name;
};

struct PtzState {
  double maxZoom = 10000;
  double pan = 0;
  double tilt = 0;
  double zoom = 0;
  std::vector<PtzPresetState> presets;
  std::vector<std::string> failing;

  // Parses the file text; a line that is not understood is skipped and described in *errors (may be null).
  static PtzState Parse(const std::string& text, std::vector<std::string>* errors);
  std::string Format() const;

  const PtzPresetState* FindPreset(int number) const;
  bool Fails(const std::string& function) const;
  // The library's text form of one preset: "presetposno<n>=<name>:pan=<p>:tilt=<t>:zoom=<z>", without the field
  // of a value not given.
  static std::string PresetText(const PtzPresetState& preset);
};

// Name of the environment variable through which "libvuptz.so" finds the state file.
constexpr const char* kPtzStateEnvironment = "VURO_PTZ_STATE";

}  // namespace vuro
