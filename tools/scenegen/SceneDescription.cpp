/*
 * Turns scene text into a checked SceneDescription in one pass over the lines. ParseScene cuts a
 * line into a directive and its key=value tokens, LineFields holds those, ParseDirective hands
 * them to the parser that writes into a local description, and keys left over at the end make the
 * line fail. Vehicles and flows look up their lane at once, so lanes must be declared before them.
 * Rules that span several lines wait for CheckAndPlace, which also lays the lanes out across the
 * road. The caller's scene is overwritten only when everything has passed.
 */
#include "scenegen/SceneDescription.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "foundation/Timestamp.h"

// Scene text: one directive per line, "directive key=value key=value ..."; '#' starts a comment and
// blank lines are skipped. Every key is optional (the defaults of SceneDescription apply); an unknown
// directive or key, a malformed or out-of-range value is an error. Distances are metres, times seconds.
//   scene    seed=<u64> fps=<1..30> duration=<s> start=<17-digit stamp> camera=<text> name=<mask name>
//   camera   horizon=<mask row> distance_scale=<m x rows> lateral_scale=<1/(m x rows)>
//   road     near=<m> far=<m> segments=<2..33>
//   surface  brightness= verge= sky= (grey levels) texture=<std dev, below 10> noise=<std dev>
//   lighting drift=<0..0.5> period=<s>
//   system_lane on|off
//   lane     id= width= type=<mask lane type> direction=APPROACHING|OUTGOING
//            incident=ParkingViolation|StopF|StopC|none threshold=<s>
//   vehicle  lane=<id> enter=<s> speed=<m/s> stop_at=<m> stop_for=<s> decel= accel= length= width=
//            offset=<m from lane centre> look=dark|textured
//   flow     lane=<id> from=<s> to=<s> every=<s> speed= length= width= look=dark|textured|mixed
//            a steady stream: one non-stopping vehicle entering every `every` seconds in [from, to),
//            "mixed" alternating dark and textured
// Lanes lie side by side from left to right in file order, the road centred on the camera axis. A vehicle
// stops when it has a stop_at; its timeline is fixed by its entry time at the lane's entry end (the far end
// for approaching lanes, the near end for outgoing ones).

namespace {

constexpr int kMaxSegments = 33;
constexpr int kMaxLanes = 32;
constexpr int kSystemLaneId = 100;

// SYSTEM is in the set so that Choice lets it through and ParseLaneLine can refuse it with a more
// helpful message.
const std::set<std::string>& LaneTypes() {
  static const std::set<std::string> types = {"LANE",
                                              "SHOULDER",
                                              "REFUGE",
                                              "RAMP",
                                              "LIGHNING",
                                              "AFFICHAGE",
                                              "SYSTEM",
                                              "VOIE_PIETON",
                                              "VOIE_ANNONCE",
                                              "PRESENCE",
                                              "VOIE_PRESENCE_DIRECT",
                                              "VOIE_URB_ARRET",
                                              "SIDEWALK"};
  return types;
}

// The key=value pairs of one line; each Take removes its key so that leftovers can be reported.
class LineFields {
 public:
  // The error string is borrowed, not owned, and is written only when something fails.
  LineFields(int line, std::string* error) : line_(line), error_(error) {}

  bool Add(const std::string& token) {
    // The split is at the first '=', so a value may itself contain '='. An empty value gets past
    // this point and is refused by the method that takes it.
    size_t eq = token.find('=');
    if (eq == std::string::npos || eq == 0) return Fail("expected key=value, got \"" + token + "\"");
    // emplace leaves an existing entry alone and reports it in second, which is how a repeated key
    // is noticed.
    if (!fields_.emplace(token.substr(0, eq), token.substr(eq + 1)).second)
      return Fail("key \"" + token.substr(0, eq) + "\" given twice");
    return true;
  }

  // An absent key is a success that leaves *out alone, which is how the defaults survive. *out is
  // written only after all checks, and both bounds are inclusive.
  bool Number(const char* key, double low, double high, double* out) {
    auto it = fields_.find(key);
    if (it == fields_.end()) return true;
    const std::string text = it->second;
    fields_.erase(it);
    char* end = nullptr;
    // strtod reports overflow through errno but does not clear it, so an old value would make a
    // good number fail. The end pointer catches trailing text such as "12m", and isfinite catches
    // "inf" and "nan", which strtod accepts.
    errno = 0;
    double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(value))
      return Fail(std::string(key) + " is not a number: \"" + text + "\"");
    if (value < low || value > high)
      return Fail(std::string(key) + " out of range [" + Short(low) + ", " + Short(high) + "]: " + text);
    *out = value;
    return true;
  }

  // Goes through Number with the current value as a start, so an absent key comes back unchanged.
  // "5.0" is accepted as 5, while "2.5" is refused. The bounds must fit an int for the cast to
  // hold.
  bool Integer(const char* key, long low, long high, int* out) {
    double value = *out;
    if (!Number(key, static_cast<double>(low), static_cast<double>(high), &value)) return false;
    if (value != std::floor(value)) return Fail(std::string(key) + " must be a whole number");
    *out = static_cast<int>(value);
    return true;
  }

  // Empty text is an error, so a caller may pass an empty string and take "still empty" to mean
  // that the key was absent.
  bool Text(const char* key, std::string* out) {
    auto it = fields_.find(key);
    if (it == fields_.end()) return true;
    if (it->second.empty()) return Fail(std::string(key) + " is empty");
    *out = it->second;
    fields_.erase(it);
    return true;
  }

  // Starts from the current value, so a default is checked against the allowed set as well.
  bool Choice(const char* key, const std::set<std::string>& allowed, std::string* out) {
    std::string value = *out;
    if (!Text(key, &value)) return false;
    if (!allowed.count(value)) return Fail(std::string(key) + " has an unknown value \"" + value + "\"");
    *out = value;
    return true;
  }

  // Must be asked before the key is taken, because taking removes it.
  bool Has(const char* key) const { return fields_.count(key) != 0; }

  // Fails on the first key nobody took.
  bool Finish() {
    if (fields_.empty()) return true;
    return Fail("unknown key \"" + fields_.begin()->first + "\"");
  }

  // Returns false in every case, so callers can report and leave in one statement.
  bool Fail(const std::string& message) {
    *error_ = "line " + std::to_string(line_) + ": " + message;
    return false;
  }

 private:
  static std::string Short(double v) {
    std::ostringstream out;
    out << v;
    return out.str();
  }
  int line_;
  std::string* error_;
  std::map<std::string, std::string> fields_;
};

// The seed travels through a double; its upper limit is 2 to the power 53, up to which a double
// holds every whole number exactly.
bool ParseSceneLine(LineFields& f, SceneDescription* s) {
  double seed = static_cast<double>(s->seed);
  std::string stamp;
  if (!f.Number("seed", 0, 9007199254740992.0, &seed) || !f.Integer("fps", 1, 30, &s->fps) ||
      !f.Number("duration", 0.2, 86400, &s->durationSec) || !f.Text("start", &stamp) ||
      !f.Text("camera", &s->cameraName) || !f.Text("name", &s->maskName))
    return false;
  s->seed = static_cast<uint64_t>(seed);
  // Text refuses an empty value, so an empty stamp means that the key was absent and the default
  // start stays.
  if (!stamp.empty()) {
    bool digits = stamp.size() == 17 && stamp.find_first_not_of("0123456789") == std::string::npos;
    SystemDateTime start{};
    if (!digits || !UnpackTimestamp(stamp.c_str(), &start) || start.month < 1 || start.month > 12 || start.day < 1 ||
        start.day > 31 || start.hour > 23 || start.minute > 59 || start.second > 59)
      return f.Fail("start is not a 17-digit stamp: \"" + stamp + "\"");
    s->start = start;
  }
  return true;
}

bool ParseLaneLine(LineFields& f, SceneDescription* s) {
  SceneLane lane;
  // The default id is the lane's place in the file, counted from 1. It can clash with an explicit
  // one: after a first lane with id=2, a second lane without id also gets 2 and is refused below.
  lane.id = static_cast<int>(s->lanes.size()) + 1;
  if (!f.Integer("id", 0, 99999, &lane.id) || !f.Number("width", 1.0, 10.0, &lane.width) ||
      !f.Choice("type", LaneTypes(), &lane.type) ||
      !f.Choice("direction", {"APPROACHING", "OUTGOING"}, &lane.direction) ||
      !f.Choice("incident", {"ParkingViolation", "StopF", "StopC", "none"}, &lane.incident) ||
      !f.Integer("threshold", 1, 3600, &lane.thresholdSec))
    return false;
  // The id is reserved even when the system lane is switched off.
  if (lane.id == kSystemLaneId) return f.Fail("lane id 100 belongs to the system lane");
  if (lane.type == "SYSTEM") return f.Fail("the system lane is written by \"system_lane on\"");
  if (s->FindLane(lane.id)) return f.Fail("lane id " + std::to_string(lane.id) + " given twice");
  if (s->lanes.size() >= static_cast<size_t>(kMaxLanes)) return f.Fail("more than 32 lanes");
  s->lanes.push_back(lane);
  return true;
}

bool ParseVehicleLine(LineFields& f, SceneDescription* s) {
  SceneVehicle v;
  std::string look = "dark";
  // Asked before Number takes stop_at out of the fields. Without stop_at the vehicle drives
  // through, whatever stop_for says.
  v.stops = f.Has("stop_at");
  if (!f.Integer("lane", 0, 99999, &v.lane) || !f.Number("enter", -3600, 86400, &v.enterSec) ||
      !f.Number("speed", 0.5, 60, &v.speed) || !f.Number("stop_at", 0.1, 1e5, &v.stopAt) ||
      !f.Number("stop_for", 0, 86400, &v.stopForSec) || !f.Number("decel", 0.1, 15, &v.decel) ||
      !f.Number("accel", 0.1, 15, &v.accel) || !f.Number("length", 1, 25, &v.length) ||
      !f.Number("width", 0.5, 5, &v.width) || !f.Number("offset", -5, 5, &v.offset) ||
      !f.Choice("look", {"dark", "textured"}, &look))
    return false;
  v.look = look == "dark" ? VehicleLook::kDark : VehicleLook::kTextured;
  const SceneLane* lane = s->FindLane(v.lane);
  if (!lane) return f.Fail("vehicle on unknown lane " + std::to_string(v.lane) + " (declare lanes first)");
  // The outer side lies |offset| + width / 2 from the lane centre and must stay strictly inside.
  // In a 3.5 m lane a 1.8 m vehicle with offset 0.8 reaches 1.7 of 1.75 and fits; offset 0.9
  // reaches 1.8 and is refused.
  if (std::fabs(v.offset) + v.width / 2 >= lane->width / 2) return f.Fail("vehicle is not narrower than its lane");
  s->vehicles.push_back(v);
  return true;
}

bool ParseFlowLine(LineFields& f, SceneDescription* s) {
  // One vehicle serves as the pattern: the loop changes its entry time and look and stores a copy.
  // It never stops, since stops keeps its default.
  SceneVehicle v;
  double from = 0, to = 0, every = 10;
  std::string look = "mixed";
  if (!f.Integer("lane", 0, 99999, &v.lane) || !f.Number("from", -3600, 86400, &from) ||
      !f.Number("to", -3600, 86400, &to) || !f.Number("every", 0.5, 3600, &every) ||
      !f.Number("speed", 0.5, 60, &v.speed) || !f.Number("length", 1, 25, &v.length) ||
      !f.Number("width", 0.5, 5, &v.width) || !f.Choice("look", {"dark", "textured", "mixed"}, &look))
    return false;
  const SceneLane* lane = s->FindLane(v.lane);
  if (!lane) return f.Fail("flow on unknown lane " + std::to_string(v.lane) + " (declare lanes first)");
  if (v.width >= lane->width) return f.Fail("vehicle is not narrower than its lane");
  // Consecutive centres are every x speed metres apart. With every=0.5 and speed=9 that is 4.5 m,
  // which a 4.5 m vehicle fills completely, so the line is refused.
  if (every * v.speed <= v.length) return f.Fail("flow vehicles would overlap (every x speed <= length)");
  if ((to - from) / every > 100000) return f.Fail("flow makes too many vehicles");
  // Each time is computed from i and not summed up, so rounding errors do not pile up. from=0
  // to=30 every=10 gives entries at 0, 10 and 20; an empty or reversed interval gives none.
  for (int i = 0; from + i * every < to; ++i) {
    v.enterSec = from + i * every;
    v.look = look == "dark" || (look == "mixed" && i % 2 == 0) ? VehicleLook::kDark : VehicleLook::kTextured;
    s->vehicles.push_back(v);
  }
  return true;
}

// Values go straight into the description, so a repeated directive changes just the keys it names.
// The && chains stop at the first failure, which keeps its message from being overwritten.
bool ParseDirective(const std::string& name, LineFields& f, SceneDescription* s) {
  if (name == "scene") return ParseSceneLine(f, s);
  if (name == "camera")
    return f.Number("horizon", 0, kSceneMaskHeight - 2, &s->horizonRow) &&
           f.Number("distance_scale", 1, 1e6, &s->distanceScale) &&
           f.Number("lateral_scale", 1e-4, 10, &s->lateralScale);
  if (name == "road")
    return f.Number("near", 0.5, 1e4, &s->roadNear) && f.Number("far", 1, 1e5, &s->roadFar) &&
           f.Integer("segments", 2, kMaxSegments, &s->segments);
  if (name == "surface")
    return f.Number("brightness", 0, 255, &s->brightness) && f.Number("verge", 0, 255, &s->verge) &&
           f.Number("sky", 0, 255, &s->sky) && f.Number("texture", 0, 9.99, &s->texture) &&
           f.Number("noise", 0, 30, &s->noise);
  if (name == "lighting")
    return f.Number("drift", 0, 0.5, &s->lightingDrift) && f.Number("period", 1, 1e6, &s->lightingPeriodSec);
  if (name == "lane") return ParseLaneLine(f, s);
  if (name == "vehicle") return ParseVehicleLine(f, s);
  if (name == "flow") return ParseFlowLine(f, s);
  return f.Fail("unknown directive \"" + name + "\"");
}

// The road must lie below the horizon and start inside the frame; lanes sit side by side, centred.
bool CheckAndPlace(SceneDescription* s, std::string* error) {
  // The comma expression stores the message and then returns false. These messages carry no line
  // number, because the rules compare values from several lines.
  if (s->lanes.empty()) return *error = "the scene has no lane", false;
  if (s->roadFar <= s->roadNear) return *error = "road far must lie beyond near", false;
  // With the default camera, near=16 lands on row 60 + 6000 / 16 = 435, inside the 480 rows;
  // near=14 would land on about 489 and is refused.
  double nearRow = s->horizonRow + s->distanceScale / s->roadNear;
  if (nearRow > kSceneMaskHeight - 1)
    return *error = "road near end lies below the frame (row " + std::to_string(nearRow) + ")", false;
  // The far end must be at least two mask rows below the horizon, which is one row of the analysis
  // frame.
  if (s->distanceScale / s->roadFar < 2.0) return *error = "road far end lies on the horizon", false;
  // Checked only now because a road line may follow the vehicles it affects.
  for (const SceneVehicle& v : s->vehicles)
    if (v.stops && (v.stopAt < s->roadNear || v.stopAt > s->roadFar))
      return *error = "a vehicle's stop_at lies outside the road [near, far]", false;
  // Two lanes of 3.5 m give a total of 7, so their left borders become -3.5 and 0.
  double total = 0;
  for (const SceneLane& lane : s->lanes) total += lane.width;
  double left = -total / 2;
  for (SceneLane& lane : s->lanes) {
    lane.left = left;
    left += lane.width;
  }
  return true;
}

}  // namespace

// The small addend keeps a product that rounding left just under a whole number, such as
// 2.9999999999, from losing a frame.
int SceneDescription::FrameCount() const { return static_cast<int>(std::floor(durationSec * fps + 1e-9)); }

// The pointer goes into the lanes vector, so adding a lane may invalidate it. Null means an
// unknown id.
const SceneLane* SceneDescription::FindLane(int id) const {
  for (const SceneLane& lane : lanes)
    if (lane.id == id) return &lane;
  return nullptr;
}

bool ParseScene(const std::string& text, SceneDescription* scene, std::string* error) {
  SceneDescription s;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // The cut is made before the words are split, so no value can contain '#'.
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string name;
    // Skipped lines have already been counted, so error messages keep the file's own numbering. A
    // carriage return counts as white space here and does no harm.
    if (!(words >> name)) continue;
    LineFields fields(number, error);
    std::string token;
    // Handled apart from the other directives because its bare on or off has no '=' and Add would
    // refuse it.
    if (name == "system_lane") {
      std::string extra;
      if (!(words >> token) || (token != "on" && token != "off") || (words >> extra))
        return fields.Fail("system_lane takes on or off");
      s.systemLane = token == "on";
      continue;
    }
    while (words >> token)
      if (!fields.Add(token)) return false;
    // Finish has to come after the directive's parser, since only then are the remaining keys the
    // unknown ones.
    if (!ParseDirective(name, fields, &s) || !fields.Finish()) return false;
  }
  if (!CheckAndPlace(&s, error)) return false;
  *scene = s;
  return true;
}

// An empty file reads as empty text and fails in ParseScene for having no lane.
bool LoadSceneFile(const std::string& path, SceneDescription* scene, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return *error = "cannot read " + path, false;
  std::ostringstream text;
  text << file.rdbuf();
  return ParseScene(text.str(), scene, error);
}
