/*
 * Changes the simulated camera by rewriting its state file, then tells the platform what happened.
 * Changes other than removal go through Update, which holds lock_ while it reads the file, applies
 * a small change function and replaces the file; no state is cached between calls. Moves also
 * write a journal record and inject events, after Update has succeeded and released the lock. A
 * refused change leaves the file as it was and injects no event.
 */
#include "vuro/PtzController.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

#include "foundation/Env.h"
#include "foundation/FileOps.h"
#include "vuro/ConfigLines.h"
#include "vuro/EventBus.h"
#include "vuro/PlatformJournal.h"

namespace vuro {

namespace {

EventKey Key(const std::string& name, const std::string& nameSpace, const std::string& text) {
  EventKey key;
  key.key = name;
  key.nameSpace = nameSpace;
  key.value.text = text;
  return key;
}

EventKey IntKey(const std::string& name, int64_t value) {
  EventKey key;
  key.key = name;
  key.value.type = kEventInteger;
  key.value.integer = value;
  return key;
}

EventKey BoolKey(const std::string& name, bool value) {
  EventKey key;
  key.key = name;
  key.value.type = kEventBoolean;
  key.value.boolean = value;
  return key;
}

// topic0 and topic1 name the event and topic2 the channel. A channel of 0 leaves topic2 out, which
// AnnounceReady uses. Callers append their data keys, which carry no namespace, after these.
EventKeys PtzTopics(const std::string& kind, int channel) {
  EventKeys keys;
  keys.keys.push_back(Key("topic0", "tns1", "PTZController"));
  keys.keys.push_back(Key("topic1", "tnsvuro", kind));
  if (channel > 0) keys.keys.push_back(Key("topic2", "tnsvuro", "Channel_" + std::to_string(channel)));
  return keys;
}

}  // namespace

PtzController::PtzController(EventBus& events, PlatformJournal& journal, int channel)
    : events_(events), journal_(journal), channel_(channel) {}

std::string PtzController::StatePath() const { return Env::RootPath("/var/lib/vuro/ptz.state"); }

// Takes no lock, since Update calls it with lock_ held and a std::mutex cannot be locked twice by
// one thread. An unreadable or absent file gives the default state.
PtzState PtzController::State() {
  std::string text;
  if (!ReadWholeFile(StatePath(), &text)) return PtzState();
  std::vector<std::string> errors;
  PtzState state = PtzState::Parse(text, &errors);
  for (const std::string& error : errors)
    journal_.Record("platform", StatePath() + ": " + error + "; skipped");
  return state;
}

// The change function runs under lock_, so it must not call Update or Disable on this object. The
// file is regenerated from the parsed state, so comments added by hand and lines Parse did not
// understand are gone after the next successful update.
bool PtzController::Update(const std::function<bool(PtzState&, std::string*)>& change, std::string* error) {
  std::lock_guard<std::mutex> guard(lock_);
  PtzState state = State();
  if (!change(state, error)) return false;
  std::string text = "# simulated PTZ camera, read by libvuptz.so at each call\n" + state.Format();
  mkdir(Env::RootPath("/var").c_str(), 0755);
  mkdir(Env::RootPath("/var/lib").c_str(), 0755);
  mkdir(Env::RootPath("/var/lib/vuro").c_str(), 0755);
  if (!ReplaceFileContents(StatePath().c_str(), text.data(), text.size())) {
    if (error) *error = "cannot write " + StatePath();
    return false;
  }
  return true;
}

bool PtzController::Enable() {
  if (access(StatePath().c_str(), F_OK) == 0) return true;
  // Without a file State() yields the defaults, so a change that does nothing is enough to write
  // them.
  return Update([](PtzState&, std::string*) { return true; }, nullptr);
}

void PtzController::Disable() {
  // Without the lock, an Update under way could write the file back just after its removal.
  std::lock_guard<std::mutex> guard(lock_);
  unlink(StatePath().c_str());
}

void PtzController::AnnounceMove(bool moving) {
  EventKeys event = PtzTopics("Move", channel_);
  event.keys.push_back(IntKey("PTZConfigurationToken", channel_));
  event.keys.push_back(BoolKey("is_moving", moving));
  events_.Inject(event);
}

void PtzController::AnnounceReady(bool ready, int channel) {
  EventKeys event = PtzTopics("PTZReady", 0);
  event.keys.push_back(IntKey("channel", channel));
  event.keys.push_back(BoolKey("ready", ready));
  events_.Inject(event);
}

bool PtzController::GoToPreset(int number, std::string* error) {
  // Copied out of the change function because preset points into a state object local to Update,
  // which is gone when the journal needs the name.
  PtzPresetState target;
  bool moved = Update(
      [&](PtzState& state, std::string* why) {
        const PtzPresetState* preset = state.FindPreset(number);
        if (!preset) {
          if (why) *why = "no preset " + std::to_string(number);
          return false;
        }
        target = *preset;
        // An axis the preset does not give stays where it is.
        if (!std::isnan(preset->pan)) state.pan = preset->pan;
        // From position 0 20 100, a preset with pan 10, no tilt and zoom 500 leads to 10 20 500.
        if (!std::isnan(preset->tilt)) state.tilt = preset->tilt;
        if (!std::isnan(preset->zoom)) state.zoom = preset->zoom;
        return true;
      },
      error);
  if (!moved) return false;
  journal_.Record("ptz", "move to preset " + std::to_string(number) + " (" + target.name + ")");
  // Injected with lock_ released, so a handler could call back into this controller. The new
  // position is already in the file when the start of the move is announced.
  AnnounceMove(true);
  AnnounceMove(false);
  EventKeys event = PtzTopics("PTZPresets", channel_);
  event.keys.push_back(IntKey("PresetToken", number));
  event.keys.push_back(BoolKey("on_preset", true));
  events_.Inject(event);
  return true;
}

bool PtzController::MoveTo(double pan, double tilt, double zoom, std::string* error) {
  bool moved = Update(
      [&](PtzState& state, std::string* why) {
        if (zoom < 0 || zoom > 10000) {
          if (why) *why = "zoom outside 0 to 10000";
          return false;
        }
        state.pan = pan;
        state.tilt = tilt;
        state.zoom = zoom;
        return true;
      },
      error);
  if (!moved) return false;
  journal_.Record("ptz", "move to " + std::to_string(pan) + " " + std::to_string(tilt) + " " + std::to_string(zoom));
  AnnounceMove(true);
  AnnounceMove(false);
  return true;
}

bool PtzController::SetPreset(const PtzPresetState& preset, std::string* error) {
  return Update(
      [&](PtzState& state, std::string* why) {
        // A zoom of NaN passes, as both comparisons are false for it, so a preset may omit its
        // zoom. The ':' is refused because it separates the fields in PtzState::PresetText, and
        // Parse would reject the line.
        if (preset.number <= 0 || preset.name.find(':') != std::string::npos || preset.zoom < 0 ||
            preset.zoom > 10000) {
          if (why) *why = "a preset needs a positive number, a zoom of 0 to 10000 and a name without ':'";
          return false;
        }
        for (PtzPresetState& existing : state.presets) {
          if (existing.number == preset.number) {
            existing = preset;
            return true;
          }
        }
        state.presets.push_back(preset);
        return true;
      },
      error);
}

bool PtzController::DeletePreset(int number, std::string* error) {
  return Update(
      [&](PtzState& state, std::string* why) {
        for (auto it = state.presets.begin(); it != state.presets.end(); ++it) {
          if (it->number == number) {
            state.presets.erase(it);
            return true;
          }
        }
        if (why) *why = "no preset " + std::to_string(number);
        return false;
      },
      error);
}

bool PtzController::SetMaxZoom(double maxZoom, std::string* error) {
  return Update(
      [&](PtzState& state, std::string* why) {
        // Written as a negation so that NaN is refused too.
        if (!(maxZoom > 0) || maxZoom > 32767) {
          if (why) *why = "maximum zoom outside 0 to 32767";
          return false;
        }
        state.maxZoom = maxZoom;
        return true;
      },
      error);
}

bool PtzController::SetFailing(const std::string& function, bool failing, std::string* error) {
  return Update(
      [&](PtzState& state, std::string*) {
        auto& list = state.failing;
        // Drops earlier mentions first, so the name ends up listed at most once; erase returns the
        // iterator to go on from.
        for (auto it = list.begin(); it != list.end();) it = *it == function ? list.erase(it) : it + 1;
        if (failing) list.push_back(function);
        return true;
      },
      error);
}

}  // namespace vuro
