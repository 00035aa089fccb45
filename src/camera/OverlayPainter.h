// Turns the analysis's on-screen display and active mask into overlay pictures on every stream, only when
// something changed: each lane's outline, a timer per parking violation, a direction chevron and label per lane.
// Holds the last drawn display text; used on the overlay client's thread only. Elements stay the caller's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "camera/OrbitaneStream.h"
#include "camera/OverlayImages.h"

class IXML_Node;

class OverlayPainter {
 public:
  // Scales, lane pass, change test, clearing, lane outlines, timers, chevrons and labels on every stream. True
  // when the pictures were redrawn and must be submitted; false when nothing changed (or the analysis size is not
  // positive, which draws nothing).
  bool Paint(const std::vector<OrbitaneStream*>& streams, IXML_Node* osd, int a, int b, IXML_Node* configuration,
             bool redraw, const OverlayImages& images);
  // Forgets the last drawn display, so the next call draws.
  void Forget() { lastText_.clear(); }

  // N / D = overlay width / A for a stream turned by 90 or 270 degrees, else buffer height / B, reduced.
  static void SetScale(OrbitaneStream& stream, int a, int b);
  // The display's text with the value of its "timestamp" attribute blanked; "" for none.
  static std::string DisplayKey(IXML_Node* osd);
  // The timer of a violation lasting seconds at analysis point (x, y); a negative duration draws nothing.
  static void DrawTimer(OrbitaneStream& stream, int a, int b, int64_t x, int64_t y, int64_t seconds,
                        const OverlayImages& images);

  // Road geometry of the mask: E, A and the horizon row L ("Geo_E", "Geo_A", "Geo_lig0").
  struct Geometry {
    double e = -1.0;
    double a = -1.0;
    double l = -1.0;
  };
  // Road distance of two mask points; -1 when they lie on opposite sides of the horizon or either lies on it.
  static float Distance(const Geometry& geometry, int64_t px, int64_t py, int64_t qx, int64_t qy);
  // The outline of every lane of the mask but its "SYSTEM" one: the segments' left and right edges and their cross
  // lines (indexes 12 to 15, each line in its outline's colour but for its last pixel).
  static void OutlineLanes(OrbitaneStream& stream, int a, int b, IXML_Node* configuration);
  // The chevron and label of one "Lane" element on every stream.
  static void DrawLane(const std::vector<OrbitaneStream*>& streams, int a, int b, IXML_Node* lane,
                       const Geometry& geometry);

 private:
  // Fills the stream's label list from the lanes; marks the picture as changed.
  static void TraceLanes(OrbitaneStream& stream, IXML_Node* configuration);

  std::string lastText_;
};
