// Station data of the loop-and-queue Diaser channel: the lanes of the latest configuration, their sums since
// the last measure request of each kind, and the fault flags. Every member takes the one state mutex; the
// router's thread (SetLanes) and the station's processing thread share it.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "field/DiaserLane.h"

class IXML_Node;

class DiaserAState {
 public:
  static constexpr int kMaxLanes = 15;

  // Replaces the lanes from the "Lane" children of a "Lanes" element, unless its lanes text is the current one
  // (the sums are then kept).
  void SetLanes(IXML_Node* lanes);
  // Count digit, then per lane its kind letter, "%0.2X" id and "%0.2X" length; "0" before any configuration.
  std::string GetLanesText();
  // Averages of every lane of the kind ('A' loop, 'B' queue) since the last request, which resets them.
  std::string GetMeasureText(char kind);
  // Comma-separated integers: the fault flags, then four values per loop lane and three per queue lane. Lanes
  // past the end of the list get no sample.
  void AddMeasures(IXML_Node* element);
  void AddMeasuresText(const char* text);
  // The fault list: "010C**" while unknown.
  std::string GetFaultText();

 private:
  std::mutex mutex_;
  std::string lanesText_;
  bool configured_ = false;
  std::vector<std::unique_ptr<Diaser_Lane>> lanes_;
  int faultFlags_ = -1;
};

// Builds the lanes text of a "Lanes" element (the first kMaxLanes "Lane" children).
std::string DiaserLanesText(IXML_Node* lanes);
