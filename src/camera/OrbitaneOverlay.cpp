#include "camera/OrbitaneOverlay.h"

#include "foundation/LogEvent.h"

void OrbitaneOverlay::Init() {
  if (initialised_) return;
  initialised_ = true;
  streams_ = 0;
  LogEvent(__FILE__, 1, "system", -1, "OEM", LogTypeError, 0,
           "Overlay service not available: detections are not drawn on the video streams.");
}

// Only streams that received an overlay are drawn on; without the service there is none, so nothing is drawn
// or submitted.
void OrbitaneOverlay::DrawConfiguration(IXML_Node* /*osd*/, int /*width*/, int /*height*/, IXML_Node* /*configuration*/,
                                        bool /*redraw*/) {}

void OrbitaneOverlay::Close() {
  streams_ = 0;
  initialised_ = false;
}
