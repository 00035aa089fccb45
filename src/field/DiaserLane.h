// The lanes of the loop-and-queue Diaser station: a loop lane sums speeds, lengths and gaps of its vehicles, a
// queue lane sums and tracks queue lengths. Plain data; the station's mutex guards them.
#pragma once
#include <cstdint>

class Diaser_Lane {
 public:
  Diaser_Lane(int laneId, char kind) : laneId_(laneId), kind_(kind) {}
  virtual ~Diaser_Lane() = default;
  virtual void Reset() = 0;
  int LaneId() const { return laneId_; }
  // 'A' loop lane, 'B' queue lane.
  char Kind() const { return kind_; }

 private:
  int laneId_;
  char kind_;
};

class Diaser_Loop : public Diaser_Lane {
 public:
  explicit Diaser_Loop(int laneId) : Diaser_Lane(laneId, 'A') {}
  void Reset() override;
  // One sample; -1 (ignored) when A, B or C is -1.
  int Add(int a, int b, int c, int d);
  int count = 0;
  int sumA = 0, sumB = 0, sumC = 0;
  int firstD = 0;
  uint8_t firstDSet = 0;
  int lastD = 0;
};

class Diaser_Queue : public Diaser_Lane {
 public:
  explicit Diaser_Queue(int laneId) : Diaser_Lane(laneId, 'B') {}
  void Reset() override;
  // One sample (y is not used); -1 (ignored) when X or Z is -1.
  int Add(int x, int y, int z);
  int count = 0;
  int sumX = 0;
  int maxX = 0;
  int sumZ = 0;
};
