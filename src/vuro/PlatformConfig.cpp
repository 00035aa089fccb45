#include "vuro/PlatformConfig.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>

#include "foundation/Env.h"
#include "foundation/SystemDateTime.h"
#include "foundation/Timestamp.h"
#include "vuro/ConfigLines.h"
#include "vuro/PlatformJournal.h"

namespace vuro {

namespace {

bool ParseOnOff(const std::string& value, const char* on, const char* off, bool* out) {
  if (value == on) {
    *out = true;
    return true;
  }
  if (value == off) {
    *out = false;
    return true;
  }
  return false;
}

bool ParsePositive(const std::string& value, double* out) {
  char* end = nullptr;
  double number = std::strtod(value.c_str(), &end);
  if (value.empty() || *end != '\0' || !(number > 0) || number > 1000) return false;
  *out = number;
  return true;
}

bool ParseSize(const std::string& value, int* width, int* height) {
  int w = 0, h = 0;
  char tail = 0;
  if (std::sscanf(value.c_str(), "%dx%d%c", &w, &h, &tail) != 2) return false;
  if (w <= 0 || h <= 0 || w > 8192 || h > 8192 || w % 2 != 0) return false;
  *width = w;
  *height = h;
  return true;
}

bool ParseIpv4(const std::string& value) {
  struct in_addr parsed;
  return inet_pton(AF_INET, value.c_str(), &parsed) == 1;
}

}  // namespace

bool ParseMac(const std::string& text, std::array<uint8_t, 6>* mac) {
  unsigned bytes[6];
  char tail = 0;
  if (text.size() != 17 || std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &bytes[0], &bytes[1], &bytes[2],
                                       &bytes[3], &bytes[4], &bytes[5], &tail) != 6)
    return false;
  for (int i = 0; i < 6; ++i) (*mac)[i] = static_cast<uint8_t>(bytes[i]);
  return true;
}

bool PlatformConfig::Apply(const std::string& name, const std::string& value, std::string* error) {
  bool ok = true;
  if (name == "capture.source") {
    if (value == "none") capture.kind = CaptureSourceKind::kNone;
    else if (value == "scenegen") capture.kind = CaptureSourceKind::kScenegen;
    else if (value == "uyvy") capture.kind = CaptureSourceKind::kUyvyFile;
    else if (value == "jpeg") capture.kind = CaptureSourceKind::kJpegFolder;
    else ok = false;
  } else if (name == "capture.path") {
    ok = !value.empty();
    if (ok) capture.path = value;
  } else if (name == "capture.size") {
    ok = ParseSize(value, &capture.width, &capture.height);
  } else if (name == "capture.fps") {
    ok = ParsePositive(value, &capture.fps);
  } else if (name == "capture.pacing") {
    if (value == "source") {
      capture.pacing = CapturePacing::kSource;
    } else if (value == "consumed") {
      capture.pacing = CapturePacing::kConsumed;
    } else if (value.size() > 1 && value.back() == 'x') {
      ok = ParsePositive(value.substr(0, value.size() - 1), &capture.speedup);
      if (ok) capture.pacing = CapturePacing::kFaster;
    } else {
      ok = false;
    }
  } else if (name == "capture.end") {
    ok = ParseOnOff(value, "loop", "stop", &capture.loop);
  } else if (name == "capture.start") {
    SystemDateTime when{};
    ok = value.size() == 17 && UnpackTimestamp(value.c_str(), &when);
    if (ok) {
      int64_t seconds = DateTimeFieldsToSeconds(when.year, when.month, when.day, when.hour, when.minute, when.second);
      capture.startNs = (seconds * 1000 + when.millisecond) * 1000000LL;
    }
  } else if (name == "clock") {
    ok = ParseOnOff(value, "frame", "real", &frameClock);
  } else if (name == "dbus") {
    ok = ParseOnOff(value, "private", "off", &privateBus);
  } else if (name == "eth0.mac") {
    ok = ParseMac(value, &mac);
  } else if (name == "eth0.address") {
    ok = ParseIpv4(value);
    if (ok) address = value;
  } else if (name == "eth0.netmask") {
    ok = ParseIpv4(value);
    if (ok) netmask = value;
  } else if (name == "ptz") {
    ok = ParseOnOff(value, "on", "off", &ptz);
  } else if (name == "ptz.channel") {
    char* end = nullptr;
    long channel = std::strtol(value.c_str(), &end, 10);
    ok = !value.empty() && *end == '\0' && channel >= 1 && channel <= 8;
    if (ok) ptzChannel = static_cast<int>(channel);
  } else if (name == "events.init") {
    bool works = true;
    ok = ParseOnOff(value, "ok", "fail", &works);
    if (ok) eventInitFails = !works;
  } else if (name == "control") {
    ok = ParseOnOff(value, "on", "off", &controlFifo);
  } else if (name == "video") {
    char* end = nullptr;
    const long port = std::strtol(value.c_str(), &end, 10);
    if (value == "off") {
      videoPort = -1;
    } else {
      ok = !value.empty() && value[0] != '-' && value[0] != '+' && value.size() <= 5 && *end == '\0' && port <= 65535;
      if (ok) videoPort = static_cast<int>(port);
    }
  } else {
    if (error) *error = "unknown setting \"" + name + "\"";
    return false;
  }
  if (!ok && error) *error = "bad value \"" + value + "\" for " + name;
  return ok;
}

std::string CaptureSettings::Origin(const std::string& name) const {
  std::string text;
  auto found = lineOf.find(name);
  if (found != lineOf.end()) text = " (" + name + " from " + found->second + ")";
  for (const std::string& skipped : skippedLines) text += "; " + skipped + ", line skipped";
  return text;
}

PlatformConfig PlatformConfig::Read(PlatformJournal& journal, const std::string& path) {
  std::string file = path.empty() ? Env::RootPath("/etc/vuro/platform.conf") : path;
  PlatformConfig config;
  std::string text;
  if (!ReadWholeFile(file, &text)) return config;
  auto isCapture = [](const std::string& name) { return name.compare(0, 8, "capture.") == 0; };
  ParseConfigLines(
      text,
      [&](const ConfigLine& line) {
        const std::string where = file + ":" + std::to_string(line.number);
        std::string error;
        if (config.Apply(line.name, line.value, &error)) {
          if (isCapture(line.name)) config.capture.lineOf[line.name] = where;
          return;
        }
        journal.Record("platform", where + ": " + error + "; line skipped");
        if (isCapture(line.name)) config.capture.skippedLines.push_back(where + ": " + error);
      },
      [&](int number, const std::string& raw) {
        const std::string where = file + ":" + std::to_string(number);
        journal.Record("platform", where + ": not a \"name = value\" line: " + raw + "; skipped");
        if (isCapture(raw)) config.capture.skippedLines.push_back(where + ": not a \"name = value\" line: " + raw);
      },
      ConfigComments::kAfterBlank);
  return config;
}

std::string PlatformConfig::ResolvePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  return Env::RootPath("/" + path);
}

}  // namespace vuro
