/*
 * Accumulates samples per lane until Reset, skipping those marked -1.
 */
#include "field/DiaserLane.h"

void Diaser_Loop::Reset() {
  count = sumA = sumB = sumC = firstD = lastD = 0;
  firstDSet = 0;
}

int Diaser_Loop::Add(int a, int b, int c, int d) {
  if (a == -1 || b == -1 || c == -1) return -1;
  ++count;
  sumA += a;
  sumB += b;
  sumC += c;
  lastD = d;
  if (!firstDSet) {
    // The flag is needed because any d, even 0 or -1, is a valid first value.
    firstD = d;
    firstDSet = 1;
  }
  return 0;
}

void Diaser_Queue::Reset() { count = sumX = maxX = sumZ = 0; }

int Diaser_Queue::Add(int x, int /*y*/, int z) {
  if (x == -1 || z == -1) return -1;
  ++count;
  sumX += x;
  if (static_cast<unsigned>(x) > static_cast<unsigned>(maxX)) maxX = x;
  sumZ += z;
  return 0;
}
