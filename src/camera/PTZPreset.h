// One PTZ preset (number, name, optional pan/tilt/zoom) as the PTZ library lists it, with its XML form and the
// per-preset location file that remembers where the preset was when its mask was made.
#pragma once

#include <string>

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

  bool Whole() const { return hasPan && hasTilt && hasZoom; }
  // "Pan=<p> Tilt=<t> Zoom=<z>" with that many decimals, "unknown" for a value not held: the log tells no value
  // the library did not give.
  std::string Text(int decimals) const;
  // A "Location" element carrying "Pan", "Tilt" and "Zoom", each only when held; the caller deletes it.
  IXML_Node* ToXml() const;
  // Read back from such an element (null: nothing held); an attribute that is not one finite number is not held.
  static PTZLocation FromXml(IXML_Node* element);
  // Where other lies from this location, judged only on the values both hold: away when one of them differs
  // beyond the tolerances, at when all three are held by both and match, else unknown.
  enum class Place { kAt, kAway, kUnknown };
  Place PlaceOf(const PTZLocation& other, const PTZTolerances& tolerances) const;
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
  // Reads such an element back: "ID" as an integer, "Name", and the "Location" values held. False, the preset
  // unchanged, for an element of another name or without an integer "ID".
  bool FromXml(IXML_Node* element);
  const char* GetName() const { return name.CStr(); }
  void SetLocation(const PTZLocation& value) { location = value; }
  void CopyFrom(const PTZPreset& other);
  // Fills the preset from the library's text form ("presetposno3=Gate A:pan=12.5:tilt=-4:zoom=1200"), the
  // expression being the compiled "presetposno([[:digit:]]+)=(.*)$". Unknown fields leave the preset as it was; a
  // value that is not one finite number is not read (its presence flag cleared). False when the text gives no
  // preset number (none, or one beyond int): such an entry is no preset.
  bool ParsePresetEntry(const char* text, XRegex& expression);

  // One of the preset's mask files exists in the mask folder.
  bool HasMask() const;
  // Writes the location file when forced or missing; false otherwise, when it cannot be written, or when the
  // location lacks a value (a file without it would hide a move of that axis or, read back, invent one).
  bool SaveFile(bool force) const;
  static bool DeletePresetFile(int number);
  // The stored "PtzPreset" element, or null (a nameless one is rewritten and logged as corrupted).
  IXML_Node* LoadFile() const;
  // The preset moved beyond the tolerances since its location file was written, judged on the values both the
  // preset and the file hold (a missing or unreadable one judges nothing).
  bool HasLocationChanged(const PTZTolerances& tolerances) const;

  int number = 0;
  VexoString name;
  PTZLocation location;
};
