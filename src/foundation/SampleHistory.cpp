/*
 * Works on plain arrays in which -1 means no sample, so a real reading of -1 cannot be told from
 * an empty slot.
 */
#include "foundation/SampleHistory.h"

int MeanOfValid(const int32_t* slots, int count) {
  // 64 bits hold the sum of as many int32_t samples as count can name.
  int64_t sum = 0;
  int valid = 0;
  for (int i = 0; i < count; ++i) {
    if (slots[i] == -1) continue;
    sum += slots[i];
    ++valid;
  }
  return valid == 0 ? -1 : static_cast<int>(sum / valid);
}

int AverageValid(const int32_t (&history)[60]) { return MeanOfValid(history, 60); }

int AverageValid10(const int32_t (&record)[10]) { return MeanOfValid(record, 10); }

void PushSample(int32_t* slots, int count, int32_t sample) {
  if (count <= 0) return;
  // Runs from the old end down; going upward would copy slot 0 into every slot.
  for (int i = count - 1; i > 0; --i) slots[i] = slots[i - 1];
  slots[0] = sample;
}

bool MinMaxOfValid(const int32_t* slots, int count, int32_t* minimum, int32_t* maximum) {
  bool any = false;
  int32_t low = -1, high = -1;
  for (int i = 0; i < count; ++i) {
    if (slots[i] == -1) continue;
    if (!any || slots[i] < low) low = slots[i];
    if (!any || slots[i] > high) high = slots[i];
    any = true;
  }
  *minimum = low;
  *maximum = high;
  return any;
}
