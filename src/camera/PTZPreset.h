// One PTZ preset (number, name, optional pan/tilt/zoom) as the PTZ library lists it, with its XML form and the
// per-preset location file that remembers where the preset was when its mask was made.
#pragma once

#include "foundation/VexoString.h"

class IXML_Node;
class XRegex;

struct PTZTolerances {
  float pan = 1.0f;
  float tilt = 1.0f;
  int zoom = 1;
};

struct PTZLocation {
  bool hasPan = false;
  bool hasTilt = false;
  bool hasZoom = false;
  float pan = 0.0f;
  float tilt = 0.0f;
  float zoom = 0.0f;

  // Within the tolerances (zooms compared as truncated integers); presence flags are not looked at.
  bool Matches(const PTZLocation& other, const PTZTolerances& tolerances) const;
};

class PTZPreset {
 public:
  PTZPreset() = default;
  PTZPreset(const PTZPreset& other) { CopyFrom(other); }
  PTZPreset& operator=(const PTZPreset& other) {
    CopyFrom(other);
    return *this;
  }
  virtual ~PTZPreset() = default;

  // "PtzPreset" with "ID", "Name" and a "Location" child carrying the present values; the caller deletes it.
  IXML_Node* ToXml() const;
  const char* GetName() const { return name.CStr(); }
  void SetLocation(const PTZLocation& value) { location = value; }
  void CopyFrom(const PTZPreset& other);
  // Fills the preset from the library's text form ("presetposno3=Gate A:pan=12.5:tilt=-4:zoom=1200"), the
  // expression being the compiled "presetposno([[:digit:]]+)=(.*)$". Unknown fields leave the preset as it was.
  bool ParsePresetEntry(const char* text, XRegex& expression);

  // One of the preset's mask files exists in the mask folder.
  bool HasMask() const;
  // Writes the location file when forced or missing; false otherwise or when it cannot be written.
  bool SaveFile(bool force) const;
  static bool DeletePresetFile(int number);
  // The stored "PtzPreset" element, or null (a nameless one is rewritten and logged as corrupted).
  IXML_Node* LoadFile() const;
  // The preset moved beyond the tolerances since its location file was written.
  bool HasLocationChanged(const PTZTolerances& tolerances) const;

  int number = 0;
  VexoString name;
  PTZLocation location;
};
