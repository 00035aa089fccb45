// The overlay client that draws parking-violation timers and lane chevrons on the camera's video streams
// through the platform's overlay service. Without that service (not bound yet) it draws nothing and says so once.
#pragma once

class IXML_Node;

class OrbitaneOverlay {
 public:
  OrbitaneOverlay() = default;
  OrbitaneOverlay(const OrbitaneOverlay&) = delete;
  OrbitaneOverlay& operator=(const OrbitaneOverlay&) = delete;

  // Prepares drawing on the streams; logs one line when the overlay service cannot be reached.
  void Init();
  // Draws the configuration (lanes, flow lines, zones, texts) and the display texts on every stream that has an
  // overlay; redraw forces the configuration part. Elements stay the caller's.
  void DrawConfiguration(IXML_Node* osd, int width, int height, IXML_Node* configuration, bool redraw);
  // Removes the overlays and releases the stream resources; the caller deletes the object afterwards.
  void Close();

  // Number of streams that carry an overlay.
  int GetStreamCount() const { return streams_; }

 private:
  bool initialised_ = false;
  int streams_ = 0;
};
