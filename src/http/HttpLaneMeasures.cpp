/*
 * Sums traffic samples per lane and turns them into XML for one measuring period. Accepted samples
 * only add to running totals; the averages are computed when BuildMeasureXml divides them by the
 * sample count. With reset, the same pass also starts the next period, so the sums can be read
 * only once.
 */
#include "http/HttpLaneMeasures.h"

#include <cstdio>

#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/SystemDateTime.h"

void Http_Loop::Reset() {
  samples = presenceSum = stopSum = occupancySum = firstCounter = lastCounter = 0;
  firstSeen = false;
}

// A -1 in presence, stop or occupancy drops the whole sample, counter included, so the sums and
// the sample count stay in step.
int Http_Loop::AddMeasure(int presence, int stop, int occupancy, int counter) {
  if (presence == -1 || stop == -1 || occupancy == -1) return -1;
  ++samples;
  presenceSum += presence;
  stopSum += stop;
  occupancySum += occupancy;
  lastCounter = counter;
  if (!firstSeen) {
    firstCounter = counter;
    firstSeen = true;
  }
  return 1;
}

// Vehicles that pass between the last sample of one period and the first of the next still count.
// Counters 100 to 140 give 40; a next sample of 155 then gives 15, where a plain Reset would give
// 0.
void Http_Loop::ResetKeepingCounter() {
  int kept = lastCounter;
  Reset();
  firstCounter = kept;
  firstSeen = true;
}

void Http_Queue::Reset() {
  samples = lengthSum = spaceSum = 0;
  endMax = 0;
}

int Http_Queue::AddMeasure(int length, unsigned end, int space) {
  if (length == -1 || space == -1) return -1;
  ++samples;
  lengthSum += length;
  if (end > endMax) endMax = end;
  spaceSum += space;
  return 0;
}

// Emptying the vector after the deletes lets the destructor call this again without a double
// delete.
void HttpMeasurePeriod::Clear() {
  for (Http_Lane* lane : lanes) delete lane;
  lanes.clear();
}

namespace {

IXML_Node* TextChild(IXML_Node* parent, const char* name, const char* text) {
  IXML_Node* child = CreateXMLNode(name, text);
  parent->AddChild(child);
  return child;
}

IXML_Node* NumberChild(IXML_Node* parent, const char* name, long long value) {
  char text[24];
  snprintf(text, sizeof(text), "%d", static_cast<int>(value));
  return TextChild(parent, name, text);
}

void AddObject(IXML_Node* list, long long value, const char* type, const char* unit) {
  IXML_Node* object = TextChild(list, "MeasureObject", nullptr);
  NumberChild(object, "Value", value);
  TextChild(object, "Type", type);
  TextChild(object, "Category", "Traffic");
  TextChild(object, "Unit", unit);
}

}  // namespace

IXML_Node* BuildMeasureXml(HttpMeasurePeriod* period, const SystemDateTime* time, bool reset) {
  IXML_Node* root = CreateXMLNode("MeasureCamera", nullptr);
  if (root == nullptr) return nullptr;
  char stamp[40];
  snprintf(stamp, sizeof(stamp), "%04d-%02d-%02dT%02d:%02d:%02d.%03d", time->year, time->month, time->day,
           time->hour, time->minute, time->second, time->millisecond);
  TextChild(root, "DateTimeUtc", stamp);
  NumberChild(root, "PeriodMSec", static_cast<long long>(period->period) * 1000);
  IXML_Node* lanes = TextChild(root, "ListMeasureLane", nullptr);
  for (Http_Lane* lane : period->lanes) {
    IXML_Node* measure = TextChild(lanes, "MeasureLane", nullptr);
    NumberChild(measure, "LaneId", lane->LaneId());
    IXML_Node* objects = TextChild(measure, "ListMeasureObject", nullptr);
    // The cast is unchecked, so a lane of kind 'A' must be an Http_Loop. A kind other than 'A' or
    // 'B' gets a MeasureLane without objects.
    if (lane->Kind() == 'A') {
      Http_Loop* loop = static_cast<Http_Loop*>(lane);
      // Without samples the values become -1, which differs from a true average of 0 and avoids
      // dividing by zero.
      bool none = loop->samples < 1;
      // 64-bit products: a long period of samples must not overflow before the division.
      AddObject(objects, none ? -1 : static_cast<long long>(loop->presenceSum) * 100 / loop->samples, "Presence",
                "None");
      // A sum of 3 over 8 samples gives 300 / 8 = 37; the fraction is cut off.
      AddObject(objects, none ? -1 : static_cast<long long>(loop->stopSum) * 100 / loop->samples, "Stop", "None");
      AddObject(objects, none ? -1 : loop->occupancySum / loop->samples, "Occupancy", "Percent");
      AddObject(objects, none ? -1 : static_cast<long long>(loop->lastCounter) - loop->firstCounter, "Count",
                "None");
      if (reset) loop->ResetKeepingCounter();
    } else if (lane->Kind() == 'B') {
      Http_Queue* queue = static_cast<Http_Queue*>(lane);
      bool none = queue->samples < 1;
      AddObject(objects, none ? -1 : queue->lengthSum / queue->samples, "Length", "Meter");
      AddObject(objects, none ? -1 : static_cast<int>(queue->endMax), "End", "Meter");
      AddObject(objects, none ? -1 : queue->spaceSum / queue->samples, "Space", "None");
      if (reset) queue->Reset();
    }
  }
  return root;
}
