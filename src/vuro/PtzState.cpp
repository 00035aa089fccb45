/*
 * Converts the camera state between its text file form and PtzState, and answers lookups on it.
 * Parse reads back what Format writes, with numbers rounded to six significant digits and a
 * preset's NaN carried as "-". PresetText builds a separate one-line form of a preset that is not
 * parsed here.
 */
#include "vuro/PtzState.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace vuro {

namespace {

std::string Number(double value) {
  char text[64];
  // Six significant digits without trailing zeros: 12345.678 becomes 12345.7 and 0.5 stays 0.5.
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

std::string PresetValue(double value) { return std::isnan(value) ? "-" : Number(value); }

}  // namespace

bool ParsePresetValue(const std::string& word, double* out) {
  if (word == "-") {
    *out = std::nan("");
    return true;
  }
  char* end = nullptr;
  *out = std::strtod(word.c_str(), &end);
  // The empty check is needed because strtod also stops at the terminator there. "12x" fails on
  // its rest, and a written nan is refused so that only "-" yields NaN. *out is set even on
  // failure.
  return !word.empty() && *end == '\0' && !std::isnan(*out);
}

PtzState PtzState::Parse(const std::string& text, std::vector<std::string>* errors) {
  PtzState state;
  std::istringstream lines(text);
  std::string line;
  int lineNumber = 0;
  while (std::getline(lines, line)) {
    ++lineNumber;
    size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    std::istringstream fields(line);
    std::string word;
    fields >> word;
    bool ok = false;
    if (word == "max-zoom") {
      ok = static_cast<bool>(fields >> state.maxZoom) && state.maxZoom > 0;
    } else if (word == "position") {
      ok = static_cast<bool>(fields >> state.pan >> state.tilt >> state.zoom);
    } else if (word == "preset") {
      // Filled as a local first, so a bad line leaves the list of presets as it was.
      PtzPresetState preset;
      std::string pan, tilt, zoom;
      ok = static_cast<bool>(fields >> preset.number >> pan >> tilt >> zoom) && preset.number > 0 &&
           ParsePresetValue(pan, &preset.pan) && ParsePresetValue(tilt, &preset.tilt) &&
           ParsePresetValue(zoom, &preset.zoom);
      if (ok) {
        // The result is not tested, so a preset without a name is accepted with an empty one.
        std::getline(fields >> std::ws, preset.name);
        while (!preset.name.empty() && (preset.name.back() == '\r' || preset.name.back() == ' '))
          preset.name.pop_back();
        ok = preset.name.find(':') == std::string::npos;
      }
      if (ok) {
        for (PtzPresetState& existing : state.presets) {
          if (existing.number == preset.number) {
            existing = preset;
            // Marks the preset as stored. Numbers in the list are above 0, so the rest of the loop
            // cannot match it.
            preset.number = 0;
          }
        }
        if (preset.number != 0) state.presets.push_back(preset);
      }
    } else if (word == "fail") {
      std::string function;
      ok = static_cast<bool>(fields >> function);
      if (ok) state.failing.push_back(function);
    }
    if (!ok && errors) errors->push_back("line " + std::to_string(lineNumber) + ": " + line);
  }
  return state;
}

std::string PtzState::Format() const {
  std::string text = "max-zoom " + Number(maxZoom) + "\n";
  text += "position " + Number(pan) + " " + Number(tilt) + " " + Number(zoom) + "\n";
  for (const PtzPresetState& preset : presets) {
    text += "preset " + std::to_string(preset.number) + " " + PresetValue(preset.pan) + " " +
            PresetValue(preset.tilt) + " " + PresetValue(preset.zoom) + " " + preset.name + "\n";
  }
  for (const std::string& function : failing) text += "fail " + function + "\n";
  return text;
}

// The pointer refers into presets and holds only until that vector changes; null means no such
// number.
const PtzPresetState* PtzState::FindPreset(int number) const {
  for (const PtzPresetState& preset : presets)
    if (preset.number == number) return &preset;
  return nullptr;
}

bool PtzState::Fails(const std::string& function) const {
  for (const std::string& name : failing)
    if (name == function) return true;
  return false;
}

// Preset 3 named Door with pan 10, no tilt and zoom 500 gives "presetposno3=Door:pan=10:zoom=500".
std::string PtzState::PresetText(const PtzPresetState& preset) {
  std::string text = "presetposno" + std::to_string(preset.number) + "=" + preset.name;
  const struct {
    const char* field;
    double value;
  } values[] = {{":pan=", preset.pan}, {":tilt=", preset.tilt}, {":zoom=", preset.zoom}};
  for (const auto& value : values)
    if (!std::isnan(value.value)) text += value.field + Number(value.value);
  return text;
}

}  // namespace vuro
