// The platform's side of the simulated PTZ camera: keeps the state file that "libvuptz.so" reads at each call
// ("var/lib/vuro/ptz.state" under the root prefix, format in PtzState.h) and announces moves and presets
// through the event bus as the camera's PTZ events. Thread-safe.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "vuro/PtzState.h"

namespace vuro {

class EventBus;
class PlatformJournal;

class PtzController {
 public:
  PtzController(EventBus& events, PlatformJournal& journal, int channel);

  // Writes the default state (no presets, maximum zoom 10000) when there is no file yet: a PTZ camera.
  bool Enable();
  // Removes the state file: a camera without PTZ driver.
  void Disable();
  std::string StatePath() const;

  // Moves to a preset: position, recorded move, Move true, Move false, PTZPresets with its token.
  bool GoToPreset(int number, std::string* error);
  // Moves to a position (zoom on the 0-10000 scale): position, recorded move, Move true, Move false.
  bool MoveTo(double pan, double tilt, double zoom, std::string* error);
  // The PTZReady event for a channel.
  void AnnounceReady(bool ready, int channel);
  bool SetPreset(const PtzPresetState& preset, std::string* error);
  bool DeletePreset(int number, std::string* error);
  bool SetMaxZoom(double maxZoom, std::string* error);
  // Scripts the named library call to fail (or to work again).
  bool SetFailing(const std::string& function, bool failing, std::string* error);

  PtzState State();

 private:
  bool Update(const std::function<bool(PtzState&, std::string*)>& change, std::string* error);
  void AnnounceMove(bool moving);

  EventBus& events_;
  PlatformJournal& journal_;
  const int channel_;
  std::mutex lock_;
};

}  // namespace vuro
