/*
 * Converts a preset between the library's text line, a "PtzPreset" element and a small file in the
 * temporary folder, and compares positions within tolerances. The file is the memory of where a
 * preset was: SaveFile writes it from ToXml, LoadFile parses it back, and HasLocationChanged sets
 * the present location against it through PlaceOf. Presence flags travel with the values through
 * text and XML, so PlaceOf leaves a value that was never read out of its verdict.
 */
#include "camera/PTZPreset.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "foundation/ByteBuffer.h"
#include "foundation/CXml.h"
#include "foundation/FileOps.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"
#include "foundation/PackagePaths.h"
#include "foundation/XRegex.h"

namespace {

// Location file of one preset: "<temporary folder>/PtzPreset<number>.xml", holding the text of its
// "PtzPreset" element (ID, Name and a "Location" child with Pan, Tilt, Zoom as "%f", each when present).
std::string LocationPath(int number) {
  const char* temp = GetTempDir();
  return std::string(temp ? temp : ".") + "/PtzPreset" + std::to_string(number) + ".xml";
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A difference of exactly the tolerance still counts as equal: with 1.0, pans 10 and 11 agree
// while 10 and 11.5 differ.
bool Differ(float a, float b, float tolerance) { return std::fabs(a - b) > tolerance; }

// Compared as truncated integers, in double: a zoom beyond the range of long (a stored "1e30") is no fault.
bool ZoomsDiffer(float a, float b, int tolerance) {
  // Truncation comes before the subtraction: with tolerance 1, zooms 1200.0 and 1201.9 become 1200
  // and 1201 and agree, while 1200.9 and 1202.0 become 1200 and 1202 and differ.
  return std::fabs(std::trunc(static_cast<double>(a)) - std::trunc(static_cast<double>(b))) > tolerance;
}

// A value given as text: read when the whole text is one finite number.
bool ReadValue(const char* text, float* value) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  const double number = strtod(text, &end);
  // The second finite test catches a number that fits a double but not a float, such as "1e39".
  // *value is written only after these tests, so a refused text leaves the caller's number alone.
  if (end == text || *end != '\0' || !std::isfinite(number) || !std::isfinite(static_cast<float>(number))) return false;
  *value = static_cast<float>(number);
  return true;
}

}  // namespace

bool PTZLocation::Matches(const PTZLocation& other, const PTZTolerances& tolerances) const {
  return !Differ(pan, other.pan, tolerances.pan) && !Differ(tilt, other.tilt, tolerances.tilt) &&
         !ZoomsDiffer(zoom, other.zoom, tolerances.zoom);
}

PTZLocation::Place PTZLocation::PlaceOf(const PTZLocation& other, const PTZTolerances& tolerances) const {
  const bool pans = hasPan && other.hasPan;
  const bool tilts = hasTilt && other.hasTilt;
  const bool zooms = hasZoom && other.hasZoom;
  // One axis beyond its tolerance settles the matter even when others are missing. With tolerance
  // 1 and no zoom held, pan 10 against 20 is away, but pan 10 against 10.5 stays unknown because
  // the zoom might differ.
  if ((pans && Differ(pan, other.pan, tolerances.pan)) || (tilts && Differ(tilt, other.tilt, tolerances.tilt)) ||
      (zooms && ZoomsDiffer(zoom, other.zoom, tolerances.zoom))) {
    return Place::kAway;
  }
  return pans && tilts && zooms ? Place::kAt : Place::kUnknown;
}

std::string PTZLocation::Text(int decimals) const {
  const struct {
    const char* name;
    bool held;
    float value;
  } values[] = {{"Pan=", hasPan, pan}, {" Tilt=", hasTilt, tilt}, {" Zoom=", hasZoom, zoom}};
  std::string text;
  for (const auto& value : values) {
    text += value.name;
    if (!value.held) {
      text += "unknown";
      continue;
    }
    char number[64];
    // A finite float has at most 39 digits before the point, so 64 bytes hold it with the 2 or 5
    // decimals the callers ask for.
    std::snprintf(number, sizeof number, "%0.*f", decimals, static_cast<double>(value.value));
    text += number;
  }
  return text;
}

IXML_Node* PTZLocation::ToXml() const {
  IXML_Node* where = CreateXMLNode("Location", nullptr);
  if (!where) return nullptr;
  if (hasPan) where->SetAttribute("Pan", pan);
  if (hasTilt) where->SetAttribute("Tilt", tilt);
  if (hasZoom) where->SetAttribute("Zoom", zoom);
  return where;
}

PTZLocation PTZLocation::FromXml(IXML_Node* element) {
  PTZLocation read;
  if (!element) return read;
  read.hasPan = ReadValue(element->GetAttributeStringRef("Pan"), &read.pan);
  read.hasTilt = ReadValue(element->GetAttributeStringRef("Tilt"), &read.tilt);
  read.hasZoom = ReadValue(element->GetAttributeStringRef("Zoom"), &read.zoom);
  return read;
}

void PTZPreset::CopyFrom(const PTZPreset& other) {
  if (this == &other) return;
  number = other.number;
  name = other.name;
  location = other.location;
}

IXML_Node* PTZPreset::ToXml() const {
  IXML_Node* node = CreateXMLNode("PtzPreset", nullptr);
  if (!node) return nullptr;
  node->SetAttribute("ID", number);
  node->SetAttribute("Name", name.CStr());
  IXML_Node* where = location.ToXml();
  // A preset without this child is still returned; read from a file, it makes HasLocationChanged
  // report no move.
  if (where) node->AddChild(where);
  return node;
}

bool PTZPreset::FromXml(IXML_Node* element) {
  if (!element || !element->GetNameRef() || strcmp(element->GetNameRef(), "PtzPreset") != 0) return false;
  const char* id = element->GetAttributeStringRef("ID");
  if (!id || !*id) return false;
  char* end = nullptr;
  errno = 0;
  const long value = strtol(id, &end, 10);
  // "12x" is refused by the end pointer and "99999999999" by the int range or, where long is
  // narrower, by ERANGE. errno is cleared beforehand because strtol sets it on failure but never
  // resets it.
  if (*end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX) return false;
  const char* text = element->GetAttributeStringRef("Name");
  number = static_cast<int>(value);
  name = text ? text : "";
  location = PTZLocation::FromXml(element->GetChildByName("Location"));
  return true;
}

// Splits the entry at colons and tries the number expression on each field before the axis
// prefixes. "presetposno3=Gate A:pan=12.5" thus yields number 3, name "Gate A" and pan 12.5, with
// tilt and zoom not held.
bool PTZPreset::ParsePresetEntry(const char* text, XRegex& expression) {
  if (!text) return false;
  VexoString copy(text);
  std::vector<VexoString> fields;
  copy.Split(':', fields);
  bool numbered = false;
  for (VexoString& field : fields) {
    const char* f = field.CStr();
    if (expression.Match(f)) {
      VexoString digits;
      VexoString rest;
      if (expression.GetMatch(1, digits)) {
        // A number beyond int names no preset; cast down it would wrap onto one.
        errno = 0;
        const unsigned long long value = strtoull(digits.CStr(), nullptr, 10);
        numbered = errno == 0 && value <= static_cast<unsigned long long>(INT_MAX);
        if (numbered) number = static_cast<int>(value);
      }
      rest.Assign("");
      expression.GetMatch(2, rest);
      name = rest;
    } else if (strncmp(f, "pan=", 4) == 0) {
      location.hasPan = ReadValue(f + 4, &location.pan);
    } else if (strncmp(f, "tilt=", 5) == 0) {
      location.hasTilt = ReadValue(f + 5, &location.tilt);
    } else if (strncmp(f, "zoom=", 5) == 0) {
      location.hasZoom = ReadValue(f + 5, &location.zoom);
    }
  }
  return numbered;
}

bool PTZPreset::HasMask() const {
  const char* folder = GetLocalDataDir();
  if (!folder) return false;
  const std::string base = std::string(folder) + "/masque" + std::to_string(number);
  // A mask that is only restored or waiting counts as well, so the list manager's query already
  // writes the location file for such a preset.
  return Exists(base + ".xml") || Exists(base + ".restore.xml") || Exists(base + ".xml.tmp");
}

bool PTZPreset::SaveFile(bool force) const {
  if (!location.Whole()) return false;
  const std::string path = LocationPath(number);
  // The existing file is the reference against which moves are judged. Rewriting it unasked at
  // each query would make every move disappear.
  if (!force && Exists(path)) return false;
  IXML_Node* node = ToXml();
  if (!node) return false;
  // Queries run on several threads at once: a reader sees the old file or the new one whole. Writers take turns,
  // so one temporary name per file serves them all and a kill leaves at most that one for the next write.
  static std::mutex writing;
  std::lock_guard<std::mutex> turn(writing);
  const char* text = node->XmlToStringRef();
  bool ok = text && ReplaceFileContents(path.c_str(), text, strlen(text), ".tmp");
  DeleteXMLNode(node);
  return ok;
}

bool PTZPreset::DeletePresetFile(int number) {
  const std::string path = LocationPath(number);
  if (!Exists(path)) return false;
  unlink(path.c_str());
  return true;
}

IXML_Node* PTZPreset::LoadFile() const {
  const std::string path = LocationPath(number);
  ByteBuffer buffer;
  if (buffer.LoadFile(path.c_str()) <= 0) return nullptr;
  const char* text = reinterpret_cast<const char*>(buffer.BufferAt(0));
  IXML_Node* node = CreateXMLNode(nullptr, nullptr);
  if (!node) return nullptr;
  int consumed = node->StringToXml(text);
  // The parser has to consume the text to its end; a file with something left over is treated as
  // unreadable.
  if (consumed <= 0 || static_cast<size_t>(consumed) != strlen(text)) {
    DeleteXMLNode(node);
    return nullptr;
  }
  const char* name = node->GetNameRef();
  if (!name || !*name) {
    LogEvent(__FILE__, 1, "system", -1, "PtzPreset", LogTypeError, 21001,
             "File: %s is corrupted. Generating a new one.", path.c_str());
    DeleteXMLNode(node);
    // The present location becomes the new reference, provided it is whole. This call still
    // returns null, so no move is reported from the damaged file.
    SaveFile(true);
    return nullptr;
  }
  if (strcasecmp(name, "PtzPreset") != 0) {
    DeleteXMLNode(node);
    return nullptr;
  }
  return node;
}

bool PTZPreset::HasLocationChanged(const PTZTolerances& tolerances) const {
  IXML_Node* node = LoadFile();
  if (!node) return false;
  IXML_Node* stored = node->GetChildByName("Location");
  bool changed = false;
  // Only a definite kAway is a move; kUnknown, from a value missing on either side, is not. The
  // stored element belongs to node, hence the comparison before the delete.
  if (stored) changed = location.PlaceOf(PTZLocation::FromXml(stored), tolerances) == PTZLocation::Place::kAway;
  DeleteXMLNode(node);
  return changed;
}
