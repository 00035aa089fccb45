// Per-lane traffic accumulators over a measuring period (loop lanes 'A' and queue lanes 'B') and the
// "MeasureCamera" XML of a period's averages. Not shared between threads: the owner serialises every call.
#pragma once

#include <vector>

class IXML_Node;
struct SystemDateTime;

class Http_Lane {
 public:
  Http_Lane(int laneId, char kind) : laneId_(laneId), kind_(kind) {}
  virtual ~Http_Lane() = default;
  virtual void Reset() = 0;
  int LaneId() const { return laneId_; }
  char Kind() const { return kind_; }

 private:
  int laneId_;
  char kind_;
};

// A virtual loop: presence, stopping and occupancy samples and the vehicle counter.
class Http_Loop : public Http_Lane {
 public:
  explicit Http_Loop(int laneId) : Http_Lane(laneId, 'A') {}
  void Reset() override;
  // -1 (sample ignored) when presence, stop or occupancy is -1; else 1.
  int AddMeasure(int presence, int stop, int occupancy, int counter);
  // Starts a new period whose count runs from the last counter of this one.
  void ResetKeepingCounter();

  int samples = 0;
  int presenceSum = 0;
  int stopSum = 0;
  int occupancySum = 0;
  int firstCounter = 0;
  bool firstSeen = false;
  int lastCounter = 0;
};

// A queue: its length, its far end (largest, compared as unsigned) and the space left.
class Http_Queue : public Http_Lane {
 public:
  explicit Http_Queue(int laneId) : Http_Lane(laneId, 'B') {}
  void Reset() override;
  // -1 (sample ignored) when length or space is -1; else 0.
  int AddMeasure(int length, unsigned end, int space);

  int samples = 0;
  int lengthSum = 0;
  unsigned endMax = 0;
  int spaceSum = 0;
};

class HttpMeasurePeriod {
 public:
  explicit HttpMeasurePeriod(int periodSeconds) : period(periodSeconds) {}
  ~HttpMeasurePeriod() { Clear(); }
  HttpMeasurePeriod(const HttpMeasurePeriod&) = delete;
  HttpMeasurePeriod& operator=(const HttpMeasurePeriod&) = delete;
  // Deletes every lane.
  void Clear();

  int period;
  std::vector<Http_Lane*> lanes;  // owned, in insertion order
};

// A new "MeasureCamera" element (the caller's) with the period's averages per lane; with reset the lanes start a
// new period.
IXML_Node* BuildMeasureXml(HttpMeasurePeriod* period, const SystemDateTime* time, bool reset);
