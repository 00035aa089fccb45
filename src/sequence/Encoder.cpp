// Encoder listeners and the per-second sample history.
#include "sequence/Encoder.h"

#include <mutex>

#include "core/IAlarmSource.h"

// Listeners run on the calling thread in the order they were added, and one added twice is called
// twice. A callback must not add a listener, since growing the vector would invalidate this loop's
// iterators.
void Encoder::NotifyFrame(int a, int b, int c, int d, int e) {
  for (EncoderListener* listener : listeners_) listener->OnFrame(a, b, c, d, e);
}

void Encoder::NotifyEvent(int value) {
  for (EncoderListener* listener : listeners_) listener->OnEvent(value);
}

int RoundUpTo16(int size) {
  if (size % 16 == 0) return size;
  // For example, 17 gives (1 + 1) * 16 = 32, and -20 gives (-1 + 1) * 16 = 0.
  return (size / 16 + 1) * 16;
}

namespace {

struct History {
  std::mutex mutex;
  int samples[kEncoderHistorySize];
  IAlarmSource* source = nullptr;
  int ticks = 0;
  History() { Clear(); }
  void Clear() {
    for (int& sample : samples) sample = -1;
    ticks = 0;
  }
  int Mean(int* maximum) {
    // 64 bits, because sixty large int samples could overflow an int sum.
    long long sum = 0;
    int count = 0;
    int largest = -1;
    for (int sample : samples) {
      if (sample == -1) continue;
      sum += sample;
      ++count;
      if (sample > largest) largest = sample;
    }
    if (maximum != nullptr) *maximum = largest;
    // With only 10 and 15 present, 25 / 2 gives 12; the test also avoids a division by zero.
    return count == 0 ? -1 : static_cast<int>(sum / count);
  }
};

History& TheHistory() {
  static History* history = new History();  // outlives static destruction: ticks may come from any thread
  return *history;
}

}  // namespace

int EncoderHistoryAverage(int* maximum) {
  History& h = TheHistory();
  std::lock_guard<std::mutex> lock(h.mutex);
  if (maximum != nullptr) *maximum = -1;
  return h.Mean(maximum);
}

void EncoderHistoryTick() {
  History& h = TheHistory();
  IAlarmSource* source = nullptr;
  int mean = -1;
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    // Runs from the oldest slot down, so a sample is copied before it is overwritten; upwards,
    // samples[0] would fill the array.
    for (int i = kEncoderHistorySize - 1; i > 0; --i) h.samples[i] = h.samples[i - 1];
    h.samples[0] = -1;
    if (h.source == nullptr) return;
    if (++h.ticks < 60) return;
    h.ticks = 0;
    mean = h.Mean(nullptr);
    source = h.source;
  }
  // Called after the lock is released: the mutex is not recursive, so a source that calls back
  // into the history would otherwise deadlock.
  source->SetIntValue(mean);
}

void EncoderHistorySetNewest(int value) {
  History& h = TheHistory();
  std::lock_guard<std::mutex> lock(h.mutex);
  h.samples[0] = value;
}

void EncoderHistorySetAlarmSource(IAlarmSource* source) {
  History& h = TheHistory();
  std::lock_guard<std::mutex> lock(h.mutex);
  h.source = source;
  h.ticks = 0;
}

void EncoderHistoryReset() {
  History& h = TheHistory();
  std::lock_guard<std::mutex> lock(h.mutex);
  h.Clear();
  h.source = nullptr;
}
