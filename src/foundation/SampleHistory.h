// Fixed histories of integer samples, newest first, where -1 marks an empty slot.
// Means, extremes and the shift that makes room for a new sample, over the slots that hold one.
#pragma once

#include <cstdint>

// Mean (integer division) of the slots that are not -1; -1 when all are.
int MeanOfValid(const int32_t* slots, int count);
// The processor load history of sixty samples.
int AverageValid(const int32_t (&history)[60]);
// A ten-slot record.
int AverageValid10(const int32_t (&record)[10]);
// Moves every slot one toward the old end (the oldest drops out) and puts sample in slot 0.
void PushSample(int32_t* slots, int count, int32_t sample);
// Smallest and largest valid slot; both -1 and false when no slot holds a sample.
bool MinMaxOfValid(const int32_t* slots, int count, int32_t* minimum, int32_t* maximum);
