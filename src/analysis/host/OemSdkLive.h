// Live images of one instance: the room for viewers, the pacing decision over them, the overlay texts ("LiveOSD")
// and the whole or split OSD and image messages sent to the viewers. Capture thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class IXML_Node;
class OemSdkContext;

// What one frame gives the live messages.
struct OemSdkLiveFrame {
  const unsigned char* frame;
  const char* stamp;
  float gain;
  float gainShort;
  float exposure;
  float exposureShort;
  int night;
};

class OemSdkLive {
 public:
  // Viewers one client (an address, a link) may keep: each name it invents costs every frame's live messages. The
  // program's own (no client) are bounded by the program and kept within kMaxViewers only.
  static constexpr size_t kMaxViewersPerClient = 4;
  // Viewers in all. At this bound a client holding at least two fewer than the client holding the most takes the
  // place of that client's viewer asked for least recently; otherwise its new viewer is refused.
  static constexpr size_t kMaxViewers = 64;

  // Whether a new viewer of client fits: true when it does (a viewer of another may have been removed for it);
  // false with the reason in *refusal.
  static bool MakeRoom(OemSdkContext* context, const std::string& client, std::string* refusal);
  // True when this frame sends live messages; updates the instance's split state and frame counter.
  static bool Decide(OemSdkContext* context, bool noLive);
  // Refreshes the failsafe texts and the analyzer's overlay items of the cached "LiveOSD" and stamps it;
  // returns that element (owned by the instance).
  static IXML_Node* UpdateOsd(OemSdkContext* context, const char* stamp);
  // Sends the OSD and image messages (whole, or the next part of each) to every viewer.
  static void SendMessages(OemSdkContext* context, const OemSdkLiveFrame& frame);
};
