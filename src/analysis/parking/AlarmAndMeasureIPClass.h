// IPClass is an image-processing class of the detection module; AlarmAndMeasureIPClass keeps the host's
// callbacks and forwards alarms, measures, adjacency and image requests to them (empty callback: throws 0).
#pragma once

#include <cstdint>

#include "analysis/parking/IPClassInterface.h"

// Where an inactive class reports itself: a settings key and a log entry. Nothing in this system gives one.
class IPStatusSink {
 public:
  virtual ~IPStatusSink() = default;
  virtual int SetKey(int a, int b, const char* key) = 0;
  virtual int Log(const char* text, int a, int b, int c, int d, int e) = 0;
};

class IPClass {
 public:
  virtual ~IPClass() = default;
  virtual void Idle() = 0;
  // Restarts the class (the host's ReInit).
  virtual void Start() = 0;
  virtual int CheckActivation(IPStatusSink* sink) = 0;
};

class AlarmAndMeasureIPClass : public IPClass {
 public:
  AlarmAndMeasureIPClass(void* userData, const IPClassCallbacks& callbacks);
  ~AlarmAndMeasureIPClass() override = default;
  AlarmAndMeasureIPClass(const AlarmAndMeasureIPClass&) = delete;
  AlarmAndMeasureIPClass& operator=(const AlarmAndMeasureIPClass&) = delete;

  virtual void ReportMode() = 0;
  virtual void UpdateIncidentState() = 0;

  // A callback result of 0 is reported in the event log and returned; an empty or throwing callback is
  // reported and throws the integer 0.
  int setAlarm(const char* name, int a, int b, int c, int d, int64_t time);
  int64_t getAlarm(int a, int b, int c);
  // The measure stays the caller's.
  int setMeasure(MesuresDll::CMesure* measure);
  int relay(int a, int b, int c);
  int getIPAdjacence(int a, int b, int c);
  int getLaneAdjacence(int a, int b, int c);
  int setImageMethod(int a, int b, const char* imageName, int d, void* e);
  int getImageMethod(int a, int b, int c, int d, void* e);
  int setImageToDoMethod(int a, int b, const char* imageName, int d);

 protected:
  void* userData() const { return userData_; }

 private:
  void* userData_;
  IPClassCallbacks callbacks_;
};
