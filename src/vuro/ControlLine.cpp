/*
 * Turns one line of text into a single platform call. RunControlLine takes the first word as the
 * command: the rest of an event line goes unsplit to EventKeys::Parse, a ptz line goes on to
 * RunPtz with the same word stream, and a capture line is handled in place. Words and numbers are
 * checked before the call is made, so a malformed line changes nothing.
 */
#include "vuro/ControlLine.h"

#include <cstdlib>
#include <sstream>

#include "vuro/ConfigLines.h"
#include "vuro/Platform.h"

namespace vuro {

namespace {

bool ToDouble(const std::string& text, double* out) {
  char* end = nullptr;
  *out = std::strtod(text.c_str(), &end);
  return !text.empty() && *end == '\0';
}

// strtol clamps a number too large for long to the type's limits, and the ranges passed in this
// file end below those, so an overflow fails the range check. "5x" fails because reading stops at
// the x; empty text would read as 0 and so has its own test.
bool ToInt(const std::string& text, long min, long max, long* out) {
  char* end = nullptr;
  *out = std::strtol(text.c_str(), &end, 10);
  return !text.empty() && *end == '\0' && *out >= min && *out <= max;
}

bool RunPtz(Platform& platform, std::istringstream& words, std::string* error) {
  std::string verb;
  words >> verb;
  std::vector<std::string> args;
  std::string word;
  PtzController& ptz = platform.Ptz();
  if (verb == "preset") {
    std::string number, pan, tilt, zoom, name;
    words >> number >> pan >> tilt >> zoom;
    // The name keeps its inner blanks: "preset 3 10 0 500 Front door" gives number 3, zoom 500 and
    // name "Front door". That is why preset is read before the loop that splits the rest into
    // words.
    std::getline(words >> std::ws, name);
    PtzPresetState preset;
    long n = 0;
    if (!ToInt(number, 1, 100000, &n) || !ParsePresetValue(pan, &preset.pan) ||
        !ParsePresetValue(tilt, &preset.tilt) || !ParsePresetValue(zoom, &preset.zoom) || Trim(name).empty()) {
      *error = "expected: ptz preset <n> <pan> <tilt> <zoom> <name>";
      return false;
    }
    preset.number = static_cast<int>(n);
    preset.name = Trim(name);
    return ptz.SetPreset(preset, error);
  }
  while (words >> word) args.push_back(word);
  long n = 0;
  // Each test covers verb, word count and numbers together, so "goto 0" or "goto 1 2" falls
  // through to the error at the end.
  if (verb == "goto" && args.size() == 1 && ToInt(args[0], 1, 100000, &n))
    return ptz.GoToPreset(static_cast<int>(n), error);
  if (verb == "delete" && args.size() == 1 && ToInt(args[0], 1, 100000, &n))
    return ptz.DeletePreset(static_cast<int>(n), error);
  double pan = 0, tilt = 0, zoom = 0;
  if (verb == "move" && args.size() == 3 && ToDouble(args[0], &pan) && ToDouble(args[1], &tilt) &&
      ToDouble(args[2], &zoom))
    return ptz.MoveTo(pan, tilt, zoom, error);
  if (verb == "max-zoom" && args.size() == 1 && ToDouble(args[0], &zoom)) return ptz.SetMaxZoom(zoom, error);
  if (verb == "ready" && (args.size() == 1 || args.size() == 2) && (args[0] == "true" || args[0] == "false")) {
    long channel = platform.Config().ptzChannel;
    if (args.size() == 2 && !ToInt(args[1], 1, 8, &channel)) {
      *error = "channel must be 1 to 8";
      return false;
    }
    ptz.AnnounceReady(args[0] == "true", static_cast<int>(channel));
    return true;
  }
  if (verb == "fail" && args.size() == 2 && (args[1] == "on" || args[1] == "off"))
    return ptz.SetFailing(args[0], args[1] == "on", error);
  *error = "unknown or malformed ptz command \"" + verb + "\"";
  return false;
}

}  // namespace

bool RunControlLine(Platform& platform, const std::string& line, std::string* error) {
  std::string text = Trim(line);
  std::istringstream words(text);
  std::string command;
  words >> command;
  if (command == "event") {
    EventKeys keys;
    std::string rest;
    // Taken whole, since splitting at blanks would break quoted values.
    std::getline(words, rest);
    if (!EventKeys::Parse(rest, &keys, error)) return false;
    // Parse accepts blank text and yields no keys, so that case is refused here.
    if (keys.keys.empty()) {
      *error = "an event needs at least one key";
      return false;
    }
    if (!platform.Events().Inject(keys)) {
      *error = "the event queue is full";
      return false;
    }
    return true;
  }
  if (command == "ptz") return RunPtz(platform, words, error);
  if (command == "capture") {
    std::string verb, value, extra;
    words >> verb >> value >> extra;
    long n = 0;
    if (extra.empty() && verb == "fail-open" && ToInt(value, 0, 1000000, &n)) {
      platform.Capture().FailNextOpens(static_cast<int>(n));
      return true;
    }
    if (extra.empty() && verb == "null-frame" && ToInt(value, 0, 2000000000L, &n)) {
      platform.Capture().NullFrameAt(static_cast<uint64_t>(n));
      return true;
    }
    *error = "expected: capture fail-open <K> | capture null-frame <i>";
    return false;
  }
  *error = command.empty() ? "empty control line" : "unknown control command \"" + command + "\"";
  return false;
}

}  // namespace vuro
