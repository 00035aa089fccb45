// Encoder: an abstract encoder with a list of listeners (not owned, no lock: one thread), and the process-wide
// history of 60 per-second samples whose mean goes to an alarm source once a minute (guarded by its own mutex).
#pragma once

#include <vector>

class IAlarmSource;

class EncoderListener {
 public:
  virtual ~EncoderListener() = default;
  virtual void OnFrame(int a, int b, int c, int d, int e) = 0;
  virtual void OnEvent(int value) = 0;
};

class Encoder {
 public:
  Encoder(int a, int b, int c) : values_{a, b, c} {}
  virtual ~Encoder() = default;
  void AddListener(EncoderListener* listener) { listeners_.push_back(listener); }
  void NotifyFrame(int a, int b, int c, int d, int e);
  void NotifyEvent(int value);

 protected:
  int values_[3];  // the three construction values, for the encoders that derive from this class

 private:
  std::vector<EncoderListener*> listeners_;
};

// A multiple of 16 stays; any other size goes to the next multiple (negative sizes: truncated quotient + 1).
int RoundUpTo16(int size);

// Number of samples in the history; -1 marks an absent sample.
constexpr int kEncoderHistorySize = 60;
// The integer mean of the present samples, -1 when none; maximum (when given) gets the largest present sample
// or -1.
int EncoderHistoryAverage(int* maximum);
// Shifts the samples one place (the newest becomes absent); with an alarm source, every 60th tick hands it the
// mean through SetIntValue.
void EncoderHistoryTick();
// Writes the newest sample.
void EncoderHistorySetNewest(int value);
// Installs the alarm source (not owned; null removes it) and restarts the tick count.
void EncoderHistorySetAlarmSource(IAlarmSource* source);
// All samples absent, tick count 0 (tests).
void EncoderHistoryReset();
