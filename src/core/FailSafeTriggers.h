// The four status sources of the failsafe state: "Failsafe" (the whole mask, always published on a change of
// mask) and the bool sources "CameraInit", "VibrationDetection", "MotionDetection" (published on a change of state).
#pragma once

#include <pthread.h>

#include "core/IAlarmSource.h"

class EventManager;

class FailSafeTriggers {
 public:
  explicit FailSafeTriggers(EventManager* events);
  virtual ~FailSafeTriggers();
  FailSafeTriggers(const FailSafeTriggers&) = delete;
  FailSafeTriggers& operator=(const FailSafeTriggers&) = delete;

  // Publishes one status update: the "Failsafe" Tag, then the Tags of the bool sources whose state changed.
  void Update(int mask);

 private:
  EventManager* events_;
  // Held through a whole update: the four Tags are changed and published as one.
  pthread_mutex_t mutex_;
  IAlarmSource failsafe_;
  IAlarmSource cameraInit_;
  IAlarmSource vibration_;
  IAlarmSource motion_;
};
