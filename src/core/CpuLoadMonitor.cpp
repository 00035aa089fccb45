/*
 * Turns two successive readings of the processor counters into a load: busy time gained divided by
 * total time gained. Sample does this under the mutex, then stores the new reading as the base for
 * the next call, pushes the percentage into the history and refreshes the block extremes. The
 * constructor has to take the first reading, because a load exists only as a difference between
 * two.
 */
#include "core/CpuLoadMonitor.h"

#include <cstdio>

#include "foundation/SampleHistory.h"

CpuLoadMonitor::CpuLoadMonitor(EventManager* events) : alarm_(events, "CPU Load %") {
  alarm_.AddIntRule(ALARM_WARNING, ALARM_GREATERTHAN, 80);
  // -1 marks an empty slot, since 0 is a genuine load on an idle processor.
  for (int32_t& slot : history_) slot = -1;
  ReadProcStat(&previous_);
  for (const CpuCounters& c : previous_.cpu) {
    std::printf("%f %f %f %f %f %f %f\n", c.user, c.nice, c.system, c.idle, c.iowait, c.irq, c.softirq);
  }
}

int CpuLoadMonitor::Sample() {
  ProcStatSample current;
  if (!ReadProcStat(&current)) return lastSample_;
  int mean;
  bool publish = false;
  int sample;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    double busy = current.all.Busy() - previous_.all.Busy();
    double total = current.all.Total() - previous_.all.Total();
    // No tick between the samples (or counters that went back): the previous figure stands.
    if (total > 0 && busy >= 0) lastLoad_.store(busy / total);
    previous_ = current;
    // The cast cuts and does not round: a load of 0.297 is recorded as 29.
    sample = static_cast<int>(lastLoad_.load() * 100.0);
    lastSample_ = sample;
    PushSample(history_, kHistory, sample);
    UpdateBlocks();
    if (++sampleCount_ >= kHistory) {
      sampleCount_ = 0;
      publish = true;
    }
    mean = ::AverageValid(history_);
  }
  // Reported after the lock is released, so code reached through the alarm may call the locking
  // readers here without deadlock.
  if (publish) alarm_.SetIntValue(mean);
  return sample;
}

int CpuLoadMonitor::AverageValid() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ::AverageValid(history_);
}

void CpuLoadMonitor::CopyHistory(int32_t (&out)[kHistory]) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int i = 0; i < kHistory; ++i) out[i] = history_[i];
}

// The caller holds mutex_. With 25 samples held, two blocks are complete and the partly filled
// third is ignored.
void CpuLoadMonitor::UpdateBlocks() {
  int low = -1, high = -1;
  for (int block = 0; block < kHistory / 10; ++block) {
    int sum = 0;
    bool complete = true;
    for (int i = block * 10; i < block * 10 + 10; ++i) {
      if (history_[i] == -1) {
        complete = false;
        break;
      }
      sum += history_[i];
    }
    if (!complete) continue;
    int average = sum / 10;
    if (low == -1 || average < low) low = average;
    if (high == -1 || average > high) high = average;
  }
  blockMin_.store(low);
  blockMax_.store(high);
}
