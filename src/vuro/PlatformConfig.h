// The simulated platform's settings, read from "etc/vuro/platform.conf" under the root prefix.
// A missing file gives the defaults; a bad line is logged once to the journal's "platform" stream and skipped, and
// the capture names the file and line of its settings (or of a skipped capture line) when it refuses an open.
//
// File format: one "name = value" per line; '#' at the start of a line, or after blank space, starts a comment
// that runs to the end of the line. Names and values:
//   capture.source = none | scenegen | uyvy | jpeg   frame source (default none: every open fails)
//   capture.path   = <folder or file>                scenegen output folder (its frames/<stamp>.uyvy),
//                                                    raw UYVY file, or folder of JPEG files (name order);
//                                                    absolute paths as written, relative ones under the root
//   capture.size   = <W>x<H>                         size of the raw UYVY and scenegen frames (default 320x240)
//   capture.fps    = <rate>                          source frame rate (default 5)
//   capture.pacing = source | consumed | <N>x        at the source rate, as fast as consumed, N times faster
//   capture.end    = loop | stop                     at the end: start again, or raise SIGTERM once
//   capture.start  = <17-digit UTC stamp>            time of the first frame of uyvy and jpeg sources
//                                                    (default: the wall clock at the first open)
//   clock          = real | frame                    frame: the clocks follow the handed-out frames
//   dbus           = off | private                   private: own dbus-daemon and services
//   eth0.mac       = 02:00:00:00:00:01               eth0 identity
//   eth0.address   = 127.0.0.1
//   eth0.netmask   = 255.0.0.0
//   ptz            = off | on                        on: a PTZ camera (state file "var/lib/vuro/ptz.state")
//   ptz.channel    = 1                               channel the PTZ events name
//   events.init    = ok | fail                       fail: event_handler_init returns null
//   control        = on | off                        control FIFO "var/run/vuro/control"
//   video          = off | <port>                    camera 1's video with the overlays drawn on it, served on
//                                                    127.0.0.1:<port> (0: the kernel picks; the address goes to
//                                                    "var/log/vuro/video.log"); needs dbus = private
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vuro {

class PlatformJournal;

enum class CaptureSourceKind { kNone, kScenegen, kUyvyFile, kJpegFolder };
enum class CapturePacing { kSource, kFaster, kConsumed };

struct CaptureSettings {
  CaptureSourceKind kind = CaptureSourceKind::kNone;
  std::string path;
  int width = 320;
  int height = 240;
  double fps = 5;
  CapturePacing pacing = CapturePacing::kSource;
  double speedup = 1;
  bool loop = true;
  int64_t startNs = 0;  // 0: the wall clock at the first open
  // Where the platform file set each capture setting ("<file>:<line>" by name), and its capture lines that were
  // skipped ("<file>:<line>: <reason>"), so that a refused open can say which line caused it.
  std::map<std::string, std::string> lineOf;
  std::vector<std::string> skippedLines;

  // " (<name> from <file>:<line>)" when the file set it, and every skipped capture line, for a refusal's text.
  std::string Origin(const std::string& name) const;
};

struct PlatformConfig {
  CaptureSettings capture;
  bool frameClock = false;
  bool privateBus = false;
  std::array<uint8_t, 6> mac{{0x02, 0, 0, 0, 0, 0x01}};
  std::string address = "127.0.0.1";
  std::string netmask = "255.0.0.0";
  bool ptz = false;
  int ptzChannel = 1;
  bool eventInitFails = false;
  bool controlFifo = true;
  int videoPort = -1;  // -1: off

  // Applies one setting; false with the reason when the name or value is not understood.
  bool Apply(const std::string& name, const std::string& value, std::string* error);
  // Reads the file at path (Env::RootPath("/etc/vuro/platform.conf") when empty).
  static PlatformConfig Read(PlatformJournal& journal, const std::string& path = "");
  // A path as the file gives it: absolute as written, relative under the root prefix.
  static std::string ResolvePath(const std::string& path);
};

// "02:00:00:00:00:01" into six bytes; false when it is not six hexadecimal pairs.
bool ParseMac(const std::string& text, std::array<uint8_t, 6>* mac);

}  // namespace vuro
