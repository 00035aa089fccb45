// The process-wide failsafe state: one mask of cause bits that modules set and clear; every change is logged
// and, once the triggers exist, published as status Tags. GetInstance returns the one static implementation.
#pragma once

class EventManager;

enum FailsafeCause {
  FAILSAFE_INVALID_PRESENCE = 0x001,
  FAILSAFE_BAD_IMAGE_QUALITY = 0x002,
  FAILSAFE_INITIALIZING = 0x004,
  FAILSAFE_BAD_MASK_SETTINGS = 0x008,
  FAILSAFE_VIBRATION = 0x010,
  FAILSAFE_MOTION = 0x020,
  FAILSAFE_LOW_FPS = 0x040,
  FAILSAFE_PTZ_PRESET = 0x080,
  FAILSAFE_VIEW_AREA = 0x100
};

class FailsafeManager {
 public:
  static FailsafeManager* GetInstance();

  virtual ~FailsafeManager() = default;
  // Sets (on) or clears the bits; true when the mask changed (then logged and published).
  virtual bool SetFailsafeBits(int bits, bool on, int extra, int logValue) = 0;
  virtual bool SetFailsafe(int bits, bool on) = 0;
  virtual bool SetInvalidPresence(bool on, int extra, int logValue) = 0;
  virtual bool SetBadImageQuality(bool on, int extra, int logValue) = 0;
  virtual bool SetBadMaskSettings(bool on, int extra, int logValue) = 0;
  virtual bool SetVibrationDetection(bool on) = 0;
  virtual bool SetMotionDetection(bool on) = 0;
  // Sets the low-frame-rate bit while fps is below the threshold.
  virtual void CheckFps(float fps) = 0;
  // Bit 0x004 follows the OR of the three initialisation causes.
  virtual bool SetImageProcessingInit(bool on, int extra, int logValue) = 0;
  virtual bool SetInitCause1(bool on, int extra, int logValue) = 0;
  virtual bool SetInitCause2(bool on, int extra, int logValue) = 0;
  virtual int GetFailsafeMask() = 0;
  virtual bool IsFailsafe(int bits) = 0;
  virtual bool IsInvalidPresence() = 0;
  virtual bool IsBadImageQuality() = 0;
  virtual bool IsInitializing() = 0;
  virtual bool IsBadMaskSettings() = 0;
  virtual bool IsVibrationDetected() = 0;
  virtual bool IsMotionDetected() = 0;
  virtual float GetDefaultLowFpsThreshold() = 0;
  virtual float GetLowFpsThreshold() = 0;
  virtual void SetLowFpsThreshold(float threshold) = 0;
  // Creates the status sources on that event manager; main() calls it once.
  virtual void CreateTriggers(EventManager* events) = 0;
};
