// Live images of one instance: the pacing decision over its viewers, the overlay texts ("LiveOSD") and the
// whole or split OSD and image messages sent to the viewers. Capture thread only.
#pragma once

#include <cstdint>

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
  // True when this frame sends live messages; updates the instance's split state and frame counter.
  static bool Decide(OemSdkContext* context, bool noLive);
  // Refreshes the failsafe texts and the analyzer's overlay items of the cached "LiveOSD" and stamps it;
  // returns that element (owned by the instance).
  static IXML_Node* UpdateOsd(OemSdkContext* context, const char* stamp);
  // Sends the OSD and image messages (whole, or the next part of each) to every viewer.
  static void SendMessages(OemSdkContext* context, const OemSdkLiveFrame& frame);
};
