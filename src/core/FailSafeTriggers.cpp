/*
 * Splits one failsafe mask into four status sources and publishes whatever Tags they hand back as
 * a single update. The rules are set once at construction; each update then feeds the sources in a
 * fixed order.
 */
#include "core/FailSafeTriggers.h"

#include <vector>

#include "core/EventManager.h"
#include "core/FailsafeManager.h"
#include "foundation/Mutex.h"

FailSafeTriggers::FailSafeTriggers(EventManager* events)
    : events_(events),
      failsafe_(nullptr, "Failsafe"),
      cameraInit_(nullptr, "CameraInit"),
      vibration_(nullptr, "VibrationDetection"),
      motion_(nullptr, "MotionDetection") {
  failsafe_.AddIntRule(ALARM_WARNING, ALARM_GREATERTHAN, 0);
  cameraInit_.AddBoolRule(ALARM_WARNING, ALARM_EQUAL, true);
  vibration_.AddBoolRule(ALARM_WARNING, ALARM_EQUAL, true);
  motion_.AddBoolRule(ALARM_WARNING, ALARM_EQUAL, true);
  MutexInit(&mutex_);
}

FailSafeTriggers::~FailSafeTriggers() { MutexDestroy(&mutex_); }

void FailSafeTriggers::Update(int mask) {
  if (!events_) return;
  MutexLock(&mutex_);
  std::vector<IXML_Node*> tags;
  if (IXML_Node* tag = failsafe_.ForceIntValue(mask)) tags.push_back(tag);
  // Each cause bit is reduced to a bool: mask 0x014 feeds true to CameraInit and
  // VibrationDetection and false to MotionDetection.
  if (IXML_Node* tag = cameraInit_.ApplyBoolValue((mask & FAILSAFE_INITIALIZING) != 0)) tags.push_back(tag);
  if (IXML_Node* tag = vibration_.ApplyBoolValue((mask & FAILSAFE_VIBRATION) != 0)) tags.push_back(tag);
  if (IXML_Node* tag = motion_.ApplyBoolValue((mask & FAILSAFE_MOTION) != 0)) tags.push_back(tag);
  // Published before the mutex is released, so a second thread cannot alter the Tags while
  // listeners read them.
  if (!tags.empty()) events_->NotifyStatus(tags);
  MutexUnlock(&mutex_);
}
