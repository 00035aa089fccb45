// Two properties over generated answers of the camera's libraries and stored files, on the simulated platform.
// The preset manager, the PTZ library's seam faked: its answers failed, entries lacking a number, a pan, a tilt or a
// zoom, or giving one that is no number, whole; the live position unknown, or a value of it no finite number; the
// maximum zoom told, or not (the call fails, or tells no finite positive number); the live position and stored
// location files near the entries, at each tolerance's edge and beyond it, zooms on the scale of the maximum. The
// promise, after every step: no failsafe cause, no alarm, no location file, no matched preset and no logged position
// comes from a value that was not read; a small model says what the manager knows from what it read, and so what
// each of them must be. The view areas, the streamer's tool stood in for by a script: its answers give the size,
// mirroring, rotation and resolution each, or lack them, or give no value; the stored view likewise. The view is one
// that never changes, so the promise is that nothing is judged of it at all, the stored view is written only whole
// from values read, and the view area's element tells only values read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "CameraPlatformSupport.h"
#include "PropertyCheck.h"
#include "camera/PTZPresetManager.h"
#include "camera/PTZPresetSource.h"
#include "camera/ViewAreaManager.h"
#include "core/DeviceID.h"
#include "core/EventManager.h"
#include "core/FailsafeManager.h"
#include "core/ImageProcessingCommandQueue.h"
#include "foundation/ByteBuffer.h"
#include "foundation/CXml.h"
#include "foundation/FileOps.h"
#include "foundation/IXML_Node.h"
#include "foundation/ManualTimeSource.h"
#include "foundation/PackagePaths.h"

namespace {
namespace values {

const int kNumbers[] = {3, 5, 8};

// How a value stands in a library entry, a stored file or an answer.
enum class Given { kValue, kMissing, kNotANumber };

struct Axis {
  Given given = Given::kValue;
  float value = 0;
  float near = 0;    // the live value it was drawn near (a zoom: one the library tells exactly)
  std::string junk;  // the text that stands for kNotANumber

  std::optional<float> Read() const { return given == Given::kValue ? std::optional<float>(value) : std::nullopt; }
};

struct Entry {
  bool numbered = true;  // false: the entry lacks its "presetposno<N>=<name>" field
  int number = 0;
  Axis axes[3];  // pan, tilt, zoom
};

const char* const kEntryKeys[] = {"pan", "tilt", "zoom"};
const char* const kFileKeys[] = {"Pan", "Tilt", "Zoom"};

std::string Number(float value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

std::string EntryText(const Entry& e) {
  std::string text = e.numbered ? "presetposno" + std::to_string(e.number) + "=P" + std::to_string(e.number) : "";
  for (int i = 0; i < 3; ++i) {
    const Axis& a = e.axes[i];
    if (a.given == Given::kMissing) continue;
    text += std::string(":") + kEntryKeys[i] + "=" + (a.given == Given::kValue ? Number(a.value) : a.junk);
  }
  return text;
}

struct StoredFile {
  bool location = true;  // the "Location" child is there
  Axis axes[3];
};

std::string FileText(int number, const StoredFile& f) {
  std::string text = "<PtzPreset ID=\"" + std::to_string(number) + "\" Name=\"P" + std::to_string(number) + "\">";
  if (f.location) {
    text += "<Location";
    for (int i = 0; i < 3; ++i) {
      const Axis& a = f.axes[i];
      if (a.given == Given::kMissing) continue;
      text += std::string(" ") + kFileKeys[i] + "=\"" + (a.given == Given::kValue ? Number(a.value) : a.junk) + "\"";
    }
    text += " />";
  }
  return text + "</PtzPreset>";
}

// What a case's camera is, once: the maximum zoom its library tells (or not), the zoom tolerance set, its view.
struct Camera {
  bool maxZoomGiven = true;
  float maxZoom = 16384.0f;
  int zoomTolerance = 1;
  int width = 640;
  int height = 480;
  int rotation = 0;
  bool mirror = false;

  // Live zooms are read on the scale of a maximum that is a finite positive number with a finite inverse.
  bool ScaleRead() const {
    return maxZoomGiven && std::isfinite(maxZoom) && maxZoom > 0.0f && std::isfinite(1.0f / maxZoom);
  }
  // The raw zoom the library tells for a zoom of l on the 0-10000 scale; exact, the maximums drawn being powers of 2.
  float RawZoom(float l) const { return l * (ScaleRead() ? maxZoom : 16384.0f) / 10000.0f; }
  std::string Resolution() const { return std::to_string(width) + "x" + std::to_string(height); }
};

void showValue(const Camera& c, std::ostream& os) {
  os << "maximum zoom ";
  if (c.maxZoomGiven) os << c.maxZoom;
  if (!c.maxZoomGiven) os << "(the call fails)";
  os << ", zoom tolerance " << c.zoomTolerance << ", view " << c.Resolution() << " turned " << c.rotation
     << (c.mirror ? " mirrored" : "");
}

// A live zoom on the 0-10000 scale (the library tells it as RawZoom gives).
rc::Gen<float> GenLiveZoom() { return rc::gen::element(0.0f, 625.0f, 5000.0f, 10000.0f); }

enum class Step {
  kAnswer,          // the library's next answers
  kPosition,        // the live position (or none known)
  kStoreFile,       // a location file as stored before (possibly lacking values)
  kRemoveFile,
  kMask,            // a mask for the preset comes or goes
  kActivate,        // the camera reports a preset reached; the loop activates it
  kUpdateState,     // a new mask was stored for the preset
  kOutOfPreset,     // the out-of-preset setting
  kDetect,          // the end-of-movement check
  kCheckPresets,    // the 60-second check
  kStoreLocation,   // the end-of-movement store
  kStreamer,        // the streamer's next answers
  kViewFile,        // the stored view as written before (possibly lacking values), or none
  kViewMask,        // the active mask comes or goes
  kViewCheck,       // the view areas' 60-second check
  kViewRestart,     // the program stops (the view is stored) and starts again
  kViewRead,        // the view area's element, as "GetConfig" reads it
};

// The view's values as the streamer's answers or the stored view give them: size, mirroring, rotation, resolution.
struct ViewValues {
  Given given[4] = {Given::kValue, Given::kValue, Given::kValue, Given::kValue};
  int junk = 0;  // which text stands for a value given as no value
  bool none = false;  // kViewFile: no stored view
};
enum ViewValue { kSize, kMirror, kRotation, kResolution };

struct Action {
  Step step = Step::kAnswer;
  bool answered = true;
  std::vector<Entry> entries;
  bool known = true;
  float position[3] = {0, 0, 0};  // raw, as the library tells it
  int number = 0;
  StoredFile file;
  bool flag = false;
  // kPosition and kStoreFile: near the values the library lists for preset number, when it gives them: a position
  // where that entry's values are, off by offsets[] (pan and tilt; a zoom is the one that entry was drawn near); a
  // file holding that entry's values off by offsets[].
  bool nearEntry = false;
  float offsets[3] = {0, 0, 0};
  ViewValues view;
};

void showValue(const Axis& a, std::ostream& os) {
  if (a.given == Given::kValue) os << a.value;
  if (a.given == Given::kMissing) os << "(missing)";
  if (a.given == Given::kNotANumber) os << "\"" << a.junk << "\"";
}

void showValue(const ViewValues& v, std::ostream& os) {
  if (v.none) {
    os << "none";
    return;
  }
  const char* names[] = {"size", "mirroring", "rotation", "resolution"};
  const char* how[] = {"", " missing", " no value"};
  for (int i = 0; i < 4; ++i) os << (i ? ", " : "") << names[i] << how[static_cast<int>(v.given[i])];
  os << " (junk " << v.junk << ")";
}

void showValue(const Action& a, std::ostream& os) {
  switch (a.step) {
    case Step::kAnswer:
      os << (a.answered ? "library answers [" : "library query fails, returning [");
      for (size_t i = 0; i < a.entries.size(); ++i) os << (i ? ", " : "") << "\"" << EntryText(a.entries[i]) << "\"";
      os << "]";
      break;
    case Step::kPosition:
      if (!a.known) os << "position unknown";
      if (a.known) os << "raw position " << a.position[0] << " " << a.position[1] << " " << a.position[2];
      if (a.known && a.nearEntry)
        os << ", or where preset " << a.number << "'s entry is, off by " << a.offsets[0] << " " << a.offsets[1];
      break;
    case Step::kStoreFile:
      os << "stored file " << FileText(a.number, a.file);
      if (a.nearEntry)
        os << ", its values those of the entry off by " << a.offsets[0] << " " << a.offsets[1] << " " << a.offsets[2];
      break;
    case Step::kRemoveFile: os << "remove location file " << a.number; break;
    case Step::kMask: os << (a.flag ? "mask for " : "no mask for ") << a.number; break;
    case Step::kActivate: os << "activate " << a.number; break;
    case Step::kUpdateState: os << "UpdatePresetState(" << a.number << (a.flag ? ", force)" : ")"); break;
    case Step::kOutOfPreset: os << "SetOutOfPresetAsFailsafe(" << a.flag << ")"; break;
    case Step::kDetect: os << "DetectPresetChange"; break;
    case Step::kCheckPresets: os << "CheckPresets"; break;
    case Step::kStoreLocation: os << "StoreCurrentLocation"; break;
    case Step::kStreamer: os << "the streamer answers: "; showValue(a.view, os); break;
    case Step::kViewFile: os << "stored view: "; showValue(a.view, os); break;
    case Step::kViewMask: os << (a.flag ? "an active mask" : "no active mask"); break;
    case Step::kViewCheck: os << "CheckViewArea"; break;
    case Step::kViewRestart: os << "the view areas' stop and start"; break;
    case Step::kViewRead: os << "ReadViewAreas"; break;
  }
}

// An offset from a value at, to and beyond the edge of the axis's tolerance: 1 for pan and tilt, the zoom tolerance
// (zooms compared as whole numbers) for zoom.
rc::Gen<float> GenOffset(int axis, int zoomTolerance) {
  const float edge = axis == 2 ? static_cast<float>(zoomTolerance) : 1.0f;
  const float beyond = axis == 2 ? edge + 1.0f : 1.5f;
  return rc::gen::weightedElement<float>({{3, 0.0f}, {2, edge}, {2, -edge}, {1, beyond}, {1, -beyond}});
}

// A live value: a pan or tilt from a short list, a zoom the library tells exactly on the scale of its maximum.
rc::Gen<float> GenLive(int axis) {
  if (axis == 2) return GenLiveZoom();
  return axis == 0 ? rc::gen::element(0.0f, 10.0f, 40.0f) : rc::gen::element(0.0f, 20.0f);
}

rc::Gen<Axis> GenAxis(int axis, int zoomTolerance) {
  return rc::gen::exec([axis, zoomTolerance] {
    Axis a;
    a.given = *rc::gen::weightedElement<Given>({{6, Given::kValue}, {2, Given::kMissing}, {1, Given::kNotANumber}});
    a.near = *GenLive(axis);
    a.value = a.near + *GenOffset(axis, zoomTolerance);
    if (a.given == Given::kNotANumber) a.junk = *rc::gen::element(std::string(), std::string("abc"), std::string("nan"), std::string("inf"), std::string("12x"));
    return a;
  });
}

rc::Gen<int> GenNumber() { return rc::gen::element(3, 5, 8); }

rc::Gen<Camera> GenCamera() {
  return rc::gen::exec([] {
    Camera c;
    // A maximum told (a power of two), or none: the call fails, or tells no finite positive number with a finite
    // inverse.
    const int told = *rc::gen::weightedElement<int>({{6, 0}, {1, 1}, {1, 2}});
    c.maxZoomGiven = told != 1;
    c.maxZoom = told == 0 ? *rc::gen::element(1.0f, 2.0f, 4096.0f, 16384.0f, 32768.0f)
                          : *rc::gen::element(0.0f, -16384.0f, std::nanf(""), HUGE_VALF, 1e-40f);
    c.zoomTolerance = *rc::gen::inRange(0, 3);
    // At or beyond the minimum size, mostly at its edge (a shorter side of 320, lying or upright): a view judged too
    // small would be judged from nothing.
    const auto size = *rc::gen::weightedElement<std::pair<int, int>>(
        {{1, {640, 480}}, {2, {321, 320}}, {2, {640, 320}}, {2, {320, 320}}, {1, {320, 1000}}});
    c.width = size.first;
    c.height = size.second;
    c.rotation = *rc::gen::element(0, 90, 180, 270);
    c.mirror = *rc::gen::arbitrary<bool>();
    return c;
  });
}

rc::Gen<ViewValues> GenViewValues(bool stored) {
  return rc::gen::exec([stored] {
    ViewValues v;
    v.none = stored && *rc::gen::weightedElement<bool>({{4, false}, {1, true}});
    for (Given& g : v.given)
      g = *rc::gen::weightedElement<Given>({{4, Given::kValue}, {1, Given::kMissing}, {1, Given::kNotANumber}});
    v.junk = *rc::gen::inRange(0, 3);
    return v;
  });
}

rc::Gen<Action> GenAction(const Camera& camera) {
  return rc::gen::exec([camera] {
    Action a;
    a.step = *rc::gen::weightedElement<Step>({{4, Step::kAnswer},
                                              {3, Step::kPosition},
                                              {3, Step::kStoreFile},
                                              {1, Step::kRemoveFile},
                                              {2, Step::kMask},
                                              {4, Step::kActivate},
                                              {2, Step::kUpdateState},
                                              {1, Step::kOutOfPreset},
                                              {3, Step::kDetect},
                                              {2, Step::kCheckPresets},
                                              {1, Step::kStoreLocation}});
    switch (a.step) {
      case Step::kAnswer: {
        a.answered = *rc::gen::weightedElement<bool>({{4, true}, {1, false}});
        std::vector<int> numbers = {3, 5, 8};
        const int count = *rc::gen::inRange(0, 4);
        for (int i = 0; i < count; ++i) {
          Entry e;
          const size_t pick = static_cast<size_t>(*rc::gen::inRange<int>(0, static_cast<int>(numbers.size())));
          e.number = numbers[pick];
          numbers.erase(numbers.begin() + static_cast<long>(pick));
          e.numbered = *rc::gen::weightedElement<bool>({{5, true}, {1, false}});
          for (int axis = 0; axis < 3; ++axis) e.axes[axis] = *GenAxis(axis, camera.zoomTolerance);
          a.entries.push_back(e);
        }
        break;
      }
      case Step::kPosition:
        a.known = *rc::gen::weightedElement<bool>({{4, true}, {1, false}});
        a.position[0] = *GenLive(0);
        a.position[1] = *GenLive(1);
        a.position[2] = camera.RawZoom(*GenLive(2));
        a.nearEntry = *rc::gen::weightedElement<bool>({{1, false}, {4, true}});
        a.number = *GenNumber();
        for (int axis = 0; axis < 2; ++axis) a.offsets[axis] = *GenOffset(axis, camera.zoomTolerance);
        // Now and then a value the library tells that is no finite number.
        if (*rc::gen::weightedElement<bool>({{6, false}, {1, true}}))
          a.position[*rc::gen::inRange(0, 3)] = *rc::gen::element(std::nanf(""), HUGE_VALF);
        break;
      case Step::kStoreFile:
        a.number = *GenNumber();
        a.file.location = *rc::gen::weightedElement<bool>({{6, true}, {1, false}});
        for (int axis = 0; axis < 3; ++axis) a.file.axes[axis] = *GenAxis(axis, camera.zoomTolerance);
        // Every other file lacks one value, or gives one that is no number, beside values drawn as above: the
        // value read from nothing is judged within a few cases at every seed, the edges on the others still.
        if (*rc::gen::arbitrary<bool>()) {
          a.file.axes[*rc::gen::inRange(0, 3)].given = *rc::gen::element(Given::kMissing, Given::kNotANumber);
        }
        a.nearEntry = *rc::gen::weightedElement<bool>({{1, false}, {4, true}});
        for (int axis = 0; axis < 3; ++axis) a.offsets[axis] = *GenOffset(axis, camera.zoomTolerance);
        break;
      case Step::kActivate: a.number = *rc::gen::element(0, 3, 5, 8); break;
      case Step::kRemoveFile:
      case Step::kMask:
      case Step::kUpdateState:
        a.number = *GenNumber();
        a.flag = *rc::gen::arbitrary<bool>();
        break;
      case Step::kOutOfPreset: a.flag = *rc::gen::arbitrary<bool>(); break;
      default: break;
    }
    return a;
  });
}

rc::Gen<Action> GenViewAction() {
  return rc::gen::exec([] {
    Action a;
    a.step = *rc::gen::weightedElement<Step>({{3, Step::kStreamer},
                                              {2, Step::kViewFile},
                                              {1, Step::kViewMask},
                                              {3, Step::kViewCheck},
                                              {1, Step::kViewRestart},
                                              {2, Step::kViewRead}});
    if (a.step == Step::kViewMask) a.flag = *rc::gen::arbitrary<bool>();
    if (a.step == Step::kStreamer) a.view = *GenViewValues(false);
    if (a.step == Step::kViewFile) a.view = *GenViewValues(true);
    return a;
  });
}

// The library's seam giving texts as they are set; a failed query still returns them.
class TextLibrary : public PTZPresetSource {
 public:
  bool QueryPresets(int, std::vector<std::string>& out, std::string& error) override {
    out.insert(out.end(), texts.begin(), texts.end());
    if (!answered) error = "the library failed";
    return answered;
  }
  bool GetStatus(int, PTZRawPosition* out) override {
    if (known) *out = position;
    return known;
  }
  bool GetMaxZoom(int, float* maxZoom) override {
    if (maxZoomGiven) *maxZoom = maxZoomTold;
    return maxZoomGiven;
  }
  bool answered = true;
  std::vector<std::string> texts;
  bool known = false;
  PTZRawPosition position;
  bool maxZoomGiven = true;
  float maxZoomTold = 10000.0f;  // so the live zoom reads as given
};

// What the model knows of the library's answers.
struct LibraryState {
  bool answered = true;
  std::vector<Entry> entries;
  bool known = false;
  PTZRawPosition position;
};

// What the manager may know, from what it read.
class Model {
 public:
  struct File {
    bool byManager = false;  // written by the manager: the three values of a whole entry
    std::string text;        // else the text stored before
    StoredFile stored;
    float values[3] = {0, 0, 0};
  };

  explicit Model(const Camera& camera) : camera_(camera) {}

  // The presets an answer gives: numbered entries, each axis read or not.
  std::vector<const Entry*> Listed() const {
    std::vector<const Entry*> listed;
    if (!library.answered) return listed;
    for (const Entry& e : library.entries)
      if (e.numbered) listed.push_back(&e);
    return listed;
  }
  const Entry* Find(int number) const {
    for (const Entry* e : Listed())
      if (e->number == number) return e;
    return nullptr;
  }
  static bool Whole(const Entry& e) {
    for (const Axis& a : e.axes)
      if (!a.Read()) return false;
    return true;
  }
  void WriteFromEntry(const Entry& e) {
    File f;
    f.byManager = true;
    for (int i = 0; i < 3; ++i) f.values[i] = *e.axes[i].Read();
    files[e.number] = f;
  }
  // Every query that is answered writes the missing location file of a preset with a mask, from a whole entry.
  void Query() {
    for (const Entry* e : Listed())
      if (masks.count(e->number) && !files.count(e->number) && Whole(*e)) WriteFromEntry(*e);
  }
  // A value of the file, when it was read from it.
  std::optional<float> Stored(const File& f, int axis) const {
    if (f.byManager) return f.values[axis];
    if (!f.stored.location) return std::nullopt;
    return f.stored.axes[axis].Read();
  }
  // Two values of an axis differ beyond its tolerance: 1 for pan and tilt, the zoom's compared as whole numbers.
  bool Differ(int axis, float a, float b) const {
    if (axis < 2) return std::fabs(a - b) > 1.0f;
    return std::fabs(std::trunc(static_cast<double>(a)) - std::trunc(static_cast<double>(b))) > camera_.zoomTolerance;
  }
  // A value of the live position, when it was read: told as a finite number, the zoom on the scale of a maximum read.
  std::optional<float> Live(int axis) const {
    if (!library.known) return std::nullopt;
    const PTZRawPosition& p = library.position;
    float value = axis == 0 ? p.pan : axis == 1 ? p.tilt : p.zoom;
    if (axis == 2) {
      if (!camera_.ScaleRead()) return std::nullopt;
      value = static_cast<float>(10000.0 * value / camera_.maxZoom);
    }
    return std::isfinite(value) ? std::optional<float>(value) : std::nullopt;
  }
  // Moved: a value read in the entry and in the file differs beyond the tolerances.
  bool Moved(const Entry& e) const {
    auto found = files.find(e.number);
    if (found == files.end()) return false;
    for (int axis = 0; axis < 3; ++axis) {
      std::optional<float> now = e.axes[axis].Read();
      std::optional<float> then = Stored(found->second, axis);
      if (now && then && Differ(axis, *now, *then)) return true;
    }
    return false;
  }
  // Queries and judges the locations as CheckLocations does: read, changed and the current one changed.
  void Judge(bool* read, bool* changed, bool* currentChanged) {
    Query();
    *read = library.answered;
    *changed = *currentChanged = false;
    for (const Entry* e : Listed()) {
      if (!Moved(*e)) continue;
      *changed = true;
      if (e->number == current) *currentChanged = true;
    }
  }
  void Apply(bool read, bool changed, bool currentChanged) {
    const bool outOfPreset = activated && current == 0;
    if (outOfPreset && outOfPresetIsFailsafe) {
      failsafe = true;
    } else if (read) {
      failsafe = currentChanged;
    }
    if (outOfPreset) {
      alarm = "OutOfPreset";
    } else if (read) {
      alarm = changed ? "PresetLocationChanged" : "OK";
    }
  }
  // Whether the camera is at the preset: yes, no, or unknown when a value needed was not read.
  enum class At { kYes, kNo, kUnknown };
  At Where(const Entry& e) const {
    bool unknown = false;
    for (int axis = 0; axis < 3; ++axis) {
      std::optional<float> value = e.axes[axis].Read();
      std::optional<float> live = Live(axis);
      if (!value || !live) {
        unknown = true;
        continue;
      }
      if (Differ(axis, *live, *value)) return At::kNo;
    }
    return unknown ? At::kUnknown : At::kYes;
  }
  // MatchPresetAtCurrentPosition: (matched, number given back or -1 for none, read).
  void Match(bool* matched, int* number, bool* read) {
    *matched = false;
    *number = -1;
    *read = false;
    if (!Live(0) && !Live(1) && !Live(2)) return;
    Query();
    if (!library.answered) return;
    if (const Entry* now = Find(current)) {
      At at = Where(*now);
      if (at == At::kYes) {
        *number = current;
        *read = true;
        return;
      }
      if (at == At::kUnknown) return;
    }
    for (const Entry* e : Listed()) {
      At at = Where(*e);
      if (at == At::kUnknown) return;
      if (at == At::kYes) {
        *matched = true;
        *number = e->number;
        *read = true;
        return;
      }
    }
    *read = true;
  }
  // The live position as the activation's log line must tell it.
  std::string Told() const {
    std::string text = "Current";
    const char* names[] = {" Pan=", " Tilt=", " Zoom="};
    for (int axis = 0; axis < 3; ++axis) {
      const std::optional<float> live = Live(axis);
      char value[64] = "unknown";
      if (live) std::snprintf(value, sizeof value, "%0.2f", static_cast<double>(*live));
      text += std::string(names[axis]) + value;
    }
    return text;
  }

  LibraryState library;
  std::map<int, File> files;
  std::set<int> masks;
  int current = 0;
  bool activated = false;
  bool outOfPresetIsFailsafe = true;
  bool failsafe = false;
  std::string alarm = "OK";

 private:
  Camera camera_;
};

// The view areas of a camera whose view never changes: the streamer's tool is a script that prints the answers the
// rig sets (with the shell's own printf: a child program more per question would cost more than the rest of a case);
// the stored view is written as the step says. Nothing may be judged of the view.
class ViewRig {
 public:
  ViewRig(const Camera& camera, EventManager* events, const std::string& folder, ManualTimeSource* clock)
      : camera_(camera), events_(events), folder_(folder), clock_(clock) {
    MakeDirs(folder_.c_str());
    tool_ = folder_ + "/dbus-send";
    ViewValues nothing;
    for (Given& g : nothing.given) g = Given::kMissing;
    Answer(nothing);
    std::remove(ReferencePath().c_str());
    std::remove((std::string(GetLocalDataDir()) + "/masque.xml").c_str());
    FailsafeManager::GetInstance()->SetFailsafe(FAILSAFE_VIEW_AREA, false);
    Start();
  }
  ~ViewRig() {
    manager_.reset();
    FailsafeManager::GetInstance()->SetFailsafe(FAILSAFE_VIEW_AREA, false);
  }

  void Apply(const Action& a) {
    switch (a.step) {
      case Step::kStreamer: Answer(a.view); break;
      case Step::kViewFile: Store(a.view); break;
      case Step::kViewMask: {
        const std::string mask = std::string(GetLocalDataDir()) + "/masque.xml";
        std::remove(mask.c_str());
        if (a.flag) std::ofstream(mask) << "<Mask />";
        break;
      }
      case Step::kViewCheck:
        manager_->CheckViewArea();
        Learn();
        break;
      case Step::kViewRestart:
        manager_->Shutdown();
        Start();
        break;
      case Step::kViewRead: CheckElement(); break;
      default: break;
    }
    Check();
  }

 private:
  std::string ReferencePath() const { return std::string(GetTempDir()) + "/ViewArea1.xml"; }

  void Start() {
    manager_ = std::make_unique<ViewAreaManager>(events_, tool_);
    manager_->SetAppName("curbwarden");
    knows_[kSize] = knows_[kMirror] = knows_[kRotation] = false;
    manager_->Init();
    Learn();
  }
  // The manager's view areas have read what the streamer answers now.
  void Learn() {
    for (int v : {kSize, kMirror, kRotation}) knows_[v] = knows_[v] || answer_.given[v] == Given::kValue;
  }

  // The streamer's answers from now on (asked anew: a second has passed since the last ones).
  void Answer(const ViewValues& v) {
    answer_ = v;
    const std::string w = std::to_string(camera_.width);
    const std::string h = std::to_string(camera_.height);
    std::string size;
    if (v.given[kSize] == Given::kValue) size = "   int32 " + w + "\n   int32 " + h + "\n";
    if (v.given[kSize] == Given::kNotANumber) {
      const char* const junk[] = {"   int32 0\n   int32 0\n", "   int32 x\n   int32 x\n", ""};
      size = v.junk == 2 ? "   int32 " + w + "\n" : junk[v.junk];  // a size of none, no numbers, a width alone
    }
    std::string props = "method return time=1.0 sender=:1.2 -> destination=:1.3 serial=5\n   array [\n";
    const auto entry = [&props](const char* key, const std::string& value) {
      props += std::string("      dict entry(\n         string \"") + key + "\"\n         variant             " +
               value + "\n      )\n";
    };
    const char* const mirrorJunk[] = {"boolean yes", "boolean ", "boolean falsely"};
    const char* const rotationJunk[] = {"int32 x", "int32 ", "string \"90\""};
    const std::string mirror = std::string("boolean ") + (camera_.mirror ? "true" : "false");
    if (v.given[kMirror] != Given::kMissing)
      entry("MirrorEnabled", v.given[kMirror] == Given::kValue ? mirror : std::string(mirrorJunk[v.junk]));
    if (v.given[kResolution] != Given::kMissing) entry("Resolution", "string \"" + camera_.Resolution() + "\"");
    if (v.given[kRotation] != Given::kMissing)
      entry("Rotation", v.given[kRotation] == Given::kValue ? "int32 " + std::to_string(camera_.rotation)
                                                            : std::string(rotationJunk[v.junk]));
    props += "   ]\n";
    const std::string script = "#!/bin/sh\ncase \"$*\" in\n  *string:camera=*) printf '%s' '" + size +
                               "';;\n  */com/vuro/Streamer/Video/Channel/*) printf '%s' '" + props + "';;\nesac\n";
    RC_ASSERT(ReplaceFileContents(tool_.c_str(), script.data(), script.size(), ".tmp"));
    chmod(tool_.c_str(), 0755);
    clock_->Advance(ViewAreaManager::kStreamerReuseNs);
  }

  // The stored view: the camera's own values, each given, missing or no value; or none.
  void Store(const ViewValues& v) {
    if (v.none) {
      std::remove(ReferencePath().c_str());
      stored_.reset();
      return;
    }
    const auto attribute = [&v](ViewValue which, const char* name, const std::string& value, const char* junk) {
      if (v.given[which] == Given::kMissing) return std::string();
      return std::string(" ") + name + "=\"" + (v.given[which] == Given::kValue ? value : std::string(junk)) + "\"";
    };
    const char* const sizeJunk[] = {"0", "abc", "640x"};
    const char* const rotationJunk[] = {"", "12x", "ninety"};
    const char* const mirrorJunk[] = {"yes", "TRUE", ""};
    std::string text = "<ViewArea ID=\"1\" Name=\"View Area 1\" Enabled=\"1\"><Properties" +
                       attribute(kResolution, "Resolution", camera_.Resolution(), "") +
                       attribute(kSize, "Width", std::to_string(camera_.width), sizeJunk[v.junk]) +
                       attribute(kSize, "Height", std::to_string(camera_.height), sizeJunk[v.junk]) +
                       attribute(kRotation, "Rotation", std::to_string(camera_.rotation), rotationJunk[v.junk]) +
                       attribute(kMirror, "MirrorEnabled", camera_.mirror ? "true" : "false", mirrorJunk[v.junk]) +
                       " /></ViewArea>";
    std::ofstream(ReferencePath()) << text;
    stored_ = text;
  }

  // The view area's element tells a value only when it was read, and then the camera's.
  void CheckElement() {
    std::unique_ptr<IXML_Node> element(manager_->ReadViewAreas());
    RC_ASSERT(element != nullptr);
    IXML_Node* properties = element->GetChildByName("Properties");
    RC_ASSERT(properties != nullptr);
    const auto told = [&](ViewValue which, const char* name, const std::string& value) {
      const char* text = properties->GetAttributeStringRef(name);
      const bool read = knows_[which] || answer_.given[which] == Given::kValue;
      RC_ASSERT((text != nullptr) == read);
      if (text != nullptr) RC_ASSERT(std::string(text) == value);
    };
    told(kSize, "Width", std::to_string(camera_.width));
    told(kSize, "Height", std::to_string(camera_.height));
    told(kRotation, "Rotation", std::to_string(camera_.rotation));
    told(kMirror, "MirrorEnabled", camera_.mirror ? "true" : "false");
  }

  // No change and no small view is judged; the stored view is the one written before, or one the manager wrote
  // whole from values read (the camera's).
  void Check() {
    RC_ASSERT(!FailsafeManager::GetInstance()->IsFailsafe(FAILSAFE_VIEW_AREA));
    RC_ASSERT(std::string(manager_->GetAlarm().GetStateText()) == "OK");
    RC_ASSERT(manager_->TestStateBit(1) == 0);
    RC_ASSERT(manager_->TestStateBit(2) == 0);
    ByteBuffer buffer;
    if (buffer.LoadFile(ReferencePath().c_str()) <= 0) {
      RC_ASSERT(!stored_);
      return;
    }
    const std::string text(reinterpret_cast<const char*>(buffer.DataAt(0)), static_cast<size_t>(buffer.GetSize()));
    if (stored_ && text == *stored_) return;
    std::unique_ptr<IXML_Node> node(ImportXMLNode(text.c_str()));
    RC_ASSERT(node != nullptr);
    ViewArea written;
    RC_ASSERT(ViewAreaManager::ViewAreaFromXml(&written, node.get()));
    const ChannelInfo info = written.ReadInfo();
    RC_ASSERT(info.AllKnown());
    RC_ASSERT(info.width == camera_.width);
    RC_ASSERT(info.height == camera_.height);
    RC_ASSERT(info.rotation == camera_.rotation);
    RC_ASSERT(info.mirrorEnabled == camera_.mirror);
  }

  Camera camera_;
  EventManager* events_;
  std::string folder_;
  ManualTimeSource* clock_;
  std::string tool_;
  std::unique_ptr<ViewAreaManager> manager_;
  ViewValues answer_;
  bool knows_[3] = {false, false, false};  // the running manager's view areas read the size, mirroring, rotation
  std::optional<std::string> stored_;     // the stored view as last written here
};

class Rig {
 public:
  Rig(const Camera& camera, const std::function<bool(PTZPresetManager&)>& initReady, EventManager* events,
      DeviceID* identity)
      : camera_(camera), model_(camera) {
    for (int n : kNumbers) {
      std::remove(LocationPath(n).c_str());
      std::remove(MaskPath(n).c_str());
    }
    FailsafeManager::GetInstance()->SetFailsafe(FAILSAFE_PTZ_PRESET, false);
    library_.maxZoomGiven = camera.maxZoomGiven;
    library_.maxZoomTold = camera.maxZoom;
    manager_ = std::make_unique<PTZPresetManager>(events, identity, &library_);
    RC_ASSERT(initReady(*manager_));
    manager_->SetPresetReached({false, 0});
    manager_->SetZoomTolerance(camera.zoomTolerance);
    SettledLogCapture();
  }
  ~Rig() {
    manager_->Shutdown();
    manager_.reset();
    FailsafeManager::GetInstance()->SetFailsafe(FAILSAFE_PTZ_PRESET, false);
    ImageProcessingCommandQueue::Global().Drain([](const char*) {});
  }

  void Apply(const Action& a) {
    switch (a.step) {
      case Step::kAnswer:
        library_.answered = model_.library.answered = a.answered;
        model_.library.entries = a.entries;
        library_.texts.clear();
        for (const Entry& e : a.entries) library_.texts.push_back(EntryText(e));
        break;
      case Step::kPosition: {
        PTZRawPosition p = {a.position[0], a.position[1], a.position[2]};
        if (const Entry* e = a.nearEntry ? EntryOf(a.number) : nullptr) {
          if (e->axes[0].given == Given::kValue) p.pan = e->axes[0].value + a.offsets[0];
          if (e->axes[1].given == Given::kValue) p.tilt = e->axes[1].value + a.offsets[1];
          if (e->axes[2].given == Given::kValue) p.zoom = camera_.RawZoom(e->axes[2].near);
        }
        library_.known = model_.library.known = a.known;
        library_.position = model_.library.position = p;
        break;
      }
      case Step::kStoreFile: {
        StoredFile file = a.file;
        if (const Entry* e = a.nearEntry ? EntryOf(a.number) : nullptr) {
          for (int axis = 0; axis < 3; ++axis)
            if (e->axes[axis].given == Given::kValue) file.axes[axis].value = e->axes[axis].value + a.offsets[axis];
        }
        Model::File f;
        f.stored = file;
        f.text = FileText(a.number, file);
        std::ofstream(LocationPath(a.number)) << f.text;
        model_.files[a.number] = f;
        break;
      }
      case Step::kRemoveFile:
        std::remove(LocationPath(a.number).c_str());
        model_.files.erase(a.number);
        break;
      case Step::kMask:
        if (a.flag) {
          std::ofstream(MaskPath(a.number)) << "<Mask />";
          model_.masks.insert(a.number);
        } else {
          std::remove(MaskPath(a.number).c_str());
          model_.masks.erase(a.number);
        }
        break;
      case Step::kActivate: Activate(a.number); break;
      case Step::kUpdateState: {
        const bool read = manager_->UpdatePresetState(a.number, a.flag);
        // SavePresetFile: the preset's file from a whole entry, when forced or missing.
        model_.Query();
        const Entry* e = model_.Find(a.number);
        bool saved = e && Model::Whole(*e) && (a.flag || !model_.files.count(a.number));
        if (saved) model_.WriteFromEntry(*e);
        bool judged = false, changed = false, currentChanged = false;
        model_.Judge(&judged, &changed, &currentChanged);
        if (saved) model_.Apply(judged, changed, currentChanged);
        RC_ASSERT(read == (saved && judged));
        break;
      }
      case Step::kOutOfPreset: {
        manager_->SetOutOfPresetAsFailsafe(a.flag);
        model_.outOfPresetIsFailsafe = a.flag;
        bool read = false, changed = false, currentChanged = false;
        model_.Judge(&read, &changed, &currentChanged);
        if (model_.activated && model_.current == 0 && a.flag) {
          model_.failsafe = true;
        } else if (read) {
          model_.failsafe = currentChanged;
        }
        break;
      }
      case Step::kDetect: {
        PTZPreset out;
        out.number = -1;
        bool read = false;
        const bool matched = manager_->DetectPresetChange(&out, &read);
        bool wantMatched = false, wantRead = true;
        int wantNumber = -1;
        if (model_.activated) model_.Match(&wantMatched, &wantNumber, &wantRead);
        RC_ASSERT(matched == wantMatched);
        RC_ASSERT(out.number == wantNumber);
        RC_ASSERT(read == wantRead);
        break;
      }
      case Step::kCheckPresets: {
        manager_->SetPresetReached({false, 0});  // a late event of the platform's camera asks nothing here
        manager_->CheckPresets();
        bool matched = false, read = false;
        int number = -1;
        if (model_.activated && model_.current == 0) model_.Match(&matched, &number, &read);
        const bool pending = matched && number != 0;
        RC_ASSERT(manager_->IsEventPending() == pending);
        if (pending) Activate(number);
        break;
      }
      case Step::kStoreLocation: manager_->StoreCurrentLocation(); break;
      default: break;
    }
    Check();
  }

 private:
  static std::string LocationPath(int number) {
    return std::string(GetTempDir()) + "/PtzPreset" + std::to_string(number) + ".xml";
  }
  static std::string MaskPath(int number) {
    return std::string(GetLocalDataDir()) + "/masque" + std::to_string(number) + ".xml";
  }
  // The entry the library lists now for that number (with its number field or not), null when none.
  const Entry* EntryOf(int number) const {
    for (const Entry& e : model_.library.entries)
      if (e.number == number) return &e;
    return nullptr;
  }

  void Activate(int number) {
    manager_->SetPresetReached({true, number});
    manager_->ActivateCurrentPreset();
    model_.activated = true;
    if (number == model_.current) return;
    model_.current = number;
    // The activation's log line tells the live position as read.
    ++activations_;
    std::vector<LogRecord> lines;
    RC_ASSERT(WaitFor([&] {
      lines.clear();
      for (const LogRecord& record : ProcessLoggerCapture().Records())
        if (record.event.code == 15003 && record.freeText.find(" Activated. ") != std::string::npos)
          lines.push_back(record);
      return lines.size() >= activations_;
    }));
    const std::string& line = lines.back().freeText;
    RC_ASSERT(line.substr(line.find(" Activated. ") + 12) == model_.Told());
    // Counted afresh from here: each look copies only what came since.
    ProcessLoggerCapture().Clear();
    activations_ = 0;
    bool read = false, changed = false, currentChanged = false;
    model_.Judge(&read, &changed, &currentChanged);
    if (!read) changed = currentChanged = false;
    // The files of presets the answer no longer lists go (never on a failed or empty answer).
    std::vector<const Entry*> listed = model_.Listed();
    if (!listed.empty()) {
      for (auto it = model_.masks.begin(); it != model_.masks.end();) {
        const int n = *it;
        if (n == model_.current || model_.Find(n)) {
          ++it;
          continue;
        }
        std::remove(MaskPath(n).c_str());
        model_.files.erase(n);
        it = model_.masks.erase(it);
      }
    }
    model_.Apply(read, changed, currentChanged);
  }

  // Every location file is the one stored before or the manager's, written from the three values of a whole
  // entry; a preset's mask goes only when an answer no longer lists it; the failsafe cause and the alarm are what the
  // values read make them.
  void Check() {
    for (int n : kNumbers) RC_ASSERT((access(MaskPath(n).c_str(), F_OK) == 0) == (model_.masks.count(n) != 0));
    for (int n : kNumbers) {
      ByteBuffer buffer;
      const bool exists = buffer.LoadFile(LocationPath(n).c_str()) > 0;
      auto found = model_.files.find(n);
      RC_ASSERT(exists == (found != model_.files.end()));
      if (!exists) continue;
      const std::string text(reinterpret_cast<const char*>(buffer.DataAt(0)), static_cast<size_t>(buffer.GetSize()));
      if (!found->second.byManager) {
        RC_ASSERT(text == found->second.text);
        continue;
      }
      std::unique_ptr<IXML_Node> node(ImportXMLNode(text.c_str()));
      RC_ASSERT(node != nullptr);
      IXML_Node* where = node->GetChildByName("Location");
      RC_ASSERT(where != nullptr);
      for (int axis = 0; axis < 3; ++axis) {
        const char* value = where->GetAttributeStringRef(kFileKeys[axis]);
        RC_ASSERT(value != nullptr);
        RC_ASSERT(std::fabs(std::strtod(value, nullptr) - found->second.values[axis]) < 0.001);
      }
    }
    RC_ASSERT(FailsafeManager::GetInstance()->IsFailsafe(FAILSAFE_PTZ_PRESET) == model_.failsafe);
    RC_ASSERT(std::string(manager_->GetAlarm().GetStateText()) == model_.alarm);
  }

  Camera camera_;
  TextLibrary library_;
  Model model_;
  std::unique_ptr<PTZPresetManager> manager_;
  size_t activations_ = 0;  // activation lines logged since the capture was settled or cleared
};

}  // namespace values

class PTZPresetReadValuesTest : public camera_test::PlatformFixture {
 protected:
  void SetUp() override {
    StartPlatform(true);
    identity_.SetName("00408CAABBCC");
  }
  // Init while the camera announces itself once this manager's subscriptions are made (the records of earlier
  // managers' subscriptions do not count); true when the manager is ready.
  bool InitReady(PTZPresetManager& manager) {
    const size_t before = platform_->Events().Records().size();
    std::thread announcer([&] {
      WaitFor([&] {
        const std::vector<vuro::EventRecord> records = platform_->Events().Records();
        for (size_t i = before; i < records.size(); ++i) {
          if (records[i].kind == "subscribe" && records[i].keys.Describe().find("=Move") != std::string::npos)
            return true;
        }
        return false;
      });
      platform_->ExecuteControlLine("ptz ready true");
    });
    const bool ok = manager.Init(1);
    announcer.join();
    platform_->Events().Flush();
    return ok && manager.IsPtzReady();
  }
  DeviceID identity_;
  EventManager events_;
};

// A preset manager on a library giving texts, initialised and ready; location files and masks as the test makes.
class ReadValuesCases : public PTZPresetReadValuesTest {
 protected:
  void SetUp() override {
    PTZPresetReadValuesTest::SetUp();
    FailsafeManager::GetInstance()->SetFailsafe(FAILSAFE_PTZ_PRESET, false);
  }
  void TearDown() override {
    if (manager_) manager_->Shutdown();
    manager_.reset();
    FailsafeManager::GetInstance()->SetFailsafe(FAILSAFE_PTZ_PRESET, false);
    ImageProcessingCommandQueue::Global().Drain([](const char*) {});
    PTZPresetReadValuesTest::TearDown();
  }
  void NewManager() {
    if (manager_) manager_->Shutdown();
    manager_ = std::make_unique<PTZPresetManager>(&events_, &identity_, &library_);
    ASSERT_TRUE(InitReady(*manager_));
  }
  void Activate(int number) {
    manager_->SetPresetReached({true, number});
    manager_->ActivateCurrentPreset();
  }
  // The camera, at preset 8 before, stops: nothing is known of where it is, so neither a preset nor "none" is
  // chosen, until know() lets the library tell what was missing: then it is at preset 3.
  void ExpectNothingJudgedUntil(const std::function<void()>& know) {
    Activate(8);
    PTZPreset at;
    at.number = 99;
    bool read = true;
    EXPECT_FALSE(manager_->DetectPresetChange(&at, &read));
    EXPECT_FALSE(read) << "judged from a value not read";
    EXPECT_EQ(at.number, 99);
    know();
    EXPECT_TRUE(manager_->DetectPresetChange(&at, &read));
    EXPECT_TRUE(read);
    EXPECT_EQ(at.number, 3);
  }
  static std::string LocationFile(int number) {
    return std::string(GetTempDir()) + "/PtzPreset" + std::to_string(number) + ".xml";
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return in ? text.str() : std::string("(none)");
  }
  bool Failsafe() { return FailsafeManager::GetInstance()->IsFailsafe(FAILSAFE_PTZ_PRESET); }

  values::TextLibrary library_;
  std::unique_ptr<PTZPresetManager> manager_;
};

// Preset 3 stored at 10, 20, 1000 with its mask; the library's entry lacks a value or gives one that is no number:
// the preset did not move, no failsafe is raised and no alarm, and no location file is written from the entry.
TEST_F(ReadValuesCases, AnEntryLackingAValueNeitherMovesThePresetNorIsStored) {
  const char* const entries[] = {
      "presetposno3=Gate:tilt=20:zoom=1000",       "presetposno3=Gate:pan=10:zoom=1000",
      "presetposno3=Gate:pan=10:tilt=20",          "presetposno3=Gate:pan=12x:tilt=20:zoom=1000",
      "presetposno3=Gate:pan=10:tilt=:zoom=1000",  "presetposno3=Gate:pan=nan:tilt=20:zoom=1000",
      "presetposno3=Gate:pan=10:tilt=20:zoom=inf",
  };
  const std::string stored = "<PtzPreset ID=\"3\" Name=\"Gate\"><Location Pan=\"10\" Tilt=\"20\" Zoom=\"1000\" /></PtzPreset>";
  std::ofstream(MaskPath("masque3.xml")) << "<Mask />";
  for (const char* entry : entries) {
    SCOPED_TRACE(entry);
    library_.texts = {entry, "presetposno8=Far:pan=90:tilt=90:zoom=9000"};
    std::remove(LocationFile(3).c_str());
    NewManager();
    EXPECT_FALSE(manager_->UpdatePresetState(3, true));
    Activate(3);
    EXPECT_EQ(Read(LocationFile(3)), "(none)") << "written from an entry lacking a value";
    std::ofstream(LocationFile(3)) << stored;
    Activate(8);
    Activate(3);
    EXPECT_FALSE(Failsafe());
    EXPECT_STREQ(manager_->GetAlarm().GetStateText(), "OK");
    EXPECT_EQ(Read(LocationFile(3)), stored);
  }
}

// An entry without a preset number (none, or one beyond int that would wrap onto preset 5) is no preset: no
// location file is written from it and it does not make the answer one that purges the files of unlisted presets.
TEST_F(ReadValuesCases, AnEntryWithoutAPresetNumberIsNoPreset) {
  const struct {
    const char* entry;
    const char* stored;  // preset 5's location file before, null: none
  } cases[] = {
      {":pan=1:tilt=2:zoom=3", "<PtzPreset ID=\"5\" Name=\"Kerb\"><Location Pan=\"1\" Tilt=\"2\" Zoom=\"3\" /></PtzPreset>"},
      {"presetposno4294967301=Far:pan=1:tilt=2:zoom=3", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    std::ofstream(MaskPath("masque5.xml")) << "<Mask />";
    std::remove(LocationFile(5).c_str());
    if (c.stored) std::ofstream(LocationFile(5)) << c.stored;
    library_.texts = {c.entry};
    NewManager();
    Activate(8);
    EXPECT_EQ(Read(MaskPath("masque5.xml")), "<Mask />");
    EXPECT_EQ(Read(LocationFile(5)), c.stored ? c.stored : "(none)");
    EXPECT_TRUE(manager_->GetPresetList()->GetCachedNumbers() == std::vector<int>{0});
  }
}

// The camera stops where a preset lacking a value (or giving one that is no number) may be: nothing is known of
// where it is, so neither that preset nor "none" is chosen.
TEST_F(ReadValuesCases, AStopWhereAPresetLackingAValueMayBeChoosesNothing) {
  const char* const entries[] = {"presetposno3=Gate:pan=0:tilt=20", "presetposno3=Gate:pan=nan:tilt=20:zoom=0",
                                 "presetposno3=Gate:tilt=20:zoom=0"};
  for (const char* entry : entries) {
    SCOPED_TRACE(entry);
    library_.texts = {"presetposno8=Far:pan=90:tilt=90:zoom=9000", entry};
    library_.known = true;
    library_.position = {0.0f, 20.0f, 0.0f};
    NewManager();
    // Whole, it is where the camera stopped.
    ExpectNothingJudgedUntil([this] {
      library_.texts = {"presetposno8=Far:pan=90:tilt=90:zoom=9000", "presetposno3=Gate:pan=0:tilt=20:zoom=0"};
    });
  }
}

// The library gives no maximum zoom (the call fails, or tells no finite positive number whose inverse is one): the
// live zoom is in no scale read, so the camera stopped where preset 3 lies (pan and tilt alike) is judged neither at
// it nor at no preset. Once the library tells the maximum, the zoom is read in its scale and preset 3 found.
TEST_F(ReadValuesCases, ALiveZoomInAScaleNeverReadJudgesNothing) {
  const struct {
    const char* name;
    bool given;
    float maxZoom;
  } cases[] = {
      {"the call fails", false, 16384.0f},        {"zero", true, 0.0f},
      {"negative", true, -16384.0f},              {"not a number", true, std::nanf("")},
      {"infinite", true, HUGE_VALF},              {"too small to invert", true, 1e-40f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    library_.texts = {"presetposno8=Far:pan=90:tilt=90:zoom=9000", "presetposno3=Gate:pan=10:tilt=20:zoom=5000"};
    library_.known = true;
    library_.position = {10.0f, 20.0f, 8192.0f};  // a zoom of 5000 on the scale of a maximum of 16384
    library_.maxZoomGiven = c.given;
    library_.maxZoomTold = c.maxZoom;
    NewManager();
    ExpectNothingJudgedUntil([this] {
      library_.maxZoomGiven = true;
      library_.maxZoomTold = 16384.0f;
    });
  }
}

// The activation's log line tells each value of the live position that was read, and "unknown" for one that was
// not (the position unknown, or a zoom in a scale never read), never a 0.00 in its place.
TEST_F(ReadValuesCases, TheActivationLogTellsAValueNotReadAsUnknown) {
  const struct {
    const char* name;
    bool known;
    bool maxZoomGiven;
    const char* told;
  } cases[] = {
      {"all read", true, true, "Current Pan=10.00 Tilt=20.00 Zoom=5000.00"},
      {"no maximum zoom", true, false, "Current Pan=10.00 Tilt=20.00 Zoom=unknown"},
      {"no position", false, true, "Current Pan=unknown Tilt=unknown Zoom=unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    library_.texts = {"presetposno3=Gate:pan=10:tilt=20:zoom=5000"};
    library_.known = c.known;
    library_.position = {10.0f, 20.0f, 8192.0f};
    library_.maxZoomGiven = c.maxZoomGiven;
    library_.maxZoomTold = 16384.0f;
    NewManager();
    SettledLogCapture();
    Activate(3);
    std::vector<LogRecord> lines = Logged(15003, 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].freeText, std::string("Preset #3 'Gate' Activated. ") + c.told);
  }
}

// Judged only on the values both locations hold; a zoom far beyond any camera's is compared like any other.
TEST(PTZLocationPlace, OnlyValuesBothHoldAreJudged) {
  const auto at = [](float pan, float tilt, float zoom, bool whole) {
    PTZLocation l;
    l.pan = pan;
    l.tilt = tilt;
    l.zoom = zoom;
    l.hasPan = l.hasTilt = true;
    l.hasZoom = whole;
    return l;
  };
  const struct {
    PTZLocation preset;
    PTZLocation::Place place;
  } cases[] = {
      {at(10.5f, 0, 1000.9f, true), PTZLocation::Place::kAt},   {at(12, 0, 1000, true), PTZLocation::Place::kAway},
      {at(10, 0, 1e30f, true), PTZLocation::Place::kAway},      {at(10, 0, 0, false), PTZLocation::Place::kUnknown},
      {at(40, 0, 0, false), PTZLocation::Place::kAway},
  };
  const PTZLocation live = at(10, 0, 1000, true);
  for (const auto& c : cases) EXPECT_EQ(live.PlaceOf(c.preset, PTZTolerances()), c.place) << c.preset.zoom;
}

TEST_F(PTZPresetReadValuesTest, NothingIsStoredOrJudgedFromAValueThatWasNotRead) {
  CheckProperty(100, [this] {
    const values::Camera camera = *values::GenCamera();
    // A case costs more to set up than a step: longer schedules find more for their time.
    const auto actions =
        *rc::gen::resize(40, rc::gen::container<std::vector<values::Action>>(values::GenAction(camera)));
    values::Rig rig(camera, [this](PTZPresetManager& manager) { return InitReady(manager); }, &events_, &identity_);
    for (const values::Action& action : actions) rig.Apply(action);
  });
}

TEST_F(PTZPresetReadValuesTest, NothingOfTheViewIsStoredJudgedOrToldFromAValueThatWasNotRead) {
  // The device's clock moves only when the streamer's answers change, so that each change is asked anew.
  ManualTimeSource clock;
  camera_test::ClockInstead instead(&clock, &platform_->Clock());
  CheckProperty(30, [this, &clock] {
    const values::Camera camera = *values::GenCamera();
    // Each reading of the view runs the streamer's tool twice unless its answers serve again: short schedules.
    const auto actions =
        *rc::gen::resize(20, rc::gen::container<std::vector<values::Action>>(values::GenViewAction()));
    values::ViewRig rig(camera, &events_, root_("/streamer"), &clock);
    for (const values::Action& action : actions) rig.Apply(action);
  });
}

}  // namespace
