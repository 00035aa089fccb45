// The one implementation of the failsafe state: the cause mask and the three initialisation causes under one
// mutex; logging and publication happen after the mutex is released, on the caller's thread.
#pragma once

#include <pthread.h>

#include "core/FailsafeManager.h"

class FailSafeTriggers;

class FailsafeManagerImpl : public FailsafeManager {
 public:
  FailsafeManagerImpl();
  ~FailsafeManagerImpl() override;
  FailsafeManagerImpl(const FailsafeManagerImpl&) = delete;
  FailsafeManagerImpl& operator=(const FailsafeManagerImpl&) = delete;

  bool SetFailsafeBits(int bits, bool on, int extra, int logValue) override;
  bool SetFailsafe(int bits, bool on) override;
  bool SetInvalidPresence(bool on, int extra, int logValue) override;
  bool SetBadImageQuality(bool on, int extra, int logValue) override;
  bool SetBadMaskSettings(bool on, int extra, int logValue) override;
  bool SetVibrationDetection(bool on) override;
  bool SetMotionDetection(bool on) override;
  void CheckFps(float fps) override;
  bool SetImageProcessingInit(bool on, int extra, int logValue) override;
  bool SetInitCause1(bool on, int extra, int logValue) override;
  bool SetInitCause2(bool on, int extra, int logValue) override;
  int GetFailsafeMask() override;
  bool IsFailsafe(int bits) override;
  bool IsInvalidPresence() override;
  bool IsBadImageQuality() override;
  bool IsInitializing() override;
  bool IsBadMaskSettings() override;
  bool IsVibrationDetected() override;
  bool IsMotionDetected() override;
  float GetDefaultLowFpsThreshold() override;
  float GetLowFpsThreshold() override;
  void SetLowFpsThreshold(float threshold) override;
  void CreateTriggers(EventManager* events) override;

  static constexpr float kDefaultLowFpsThreshold = 4.0f;

 private:
  // Stores one initialisation cause and sets bit 0x004 to the OR of the three.
  bool SetInitCause(bool* cause, bool on, int logValue);
  // Under the mutex: stores the initialisation cause when one is given (bit 0x004 then follows the OR of the
  // three), applies the change of bits; logs and publishes a change after the mutex is released.
  bool ChangeMask(int bits, bool on, bool* initCause, int logValue);

  pthread_mutex_t mutex_;
  int mask_ = 0;
  bool initCause1_ = false;
  bool initCause2_ = false;
  bool initCause3_ = false;
  float lowFpsThreshold_ = kDefaultLowFpsThreshold;
  FailSafeTriggers* triggers_ = nullptr;
};
