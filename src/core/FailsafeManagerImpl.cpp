#include "core/FailsafeManagerImpl.h"

#include "core/FailSafeTriggers.h"
#include "foundation/LogEvent.h"
#include "foundation/Mutex.h"

namespace {

const char kModule[] = "FailsafeManagement";

// The text each cause bit adds to the change log, in bit order.
const char* const kCauseTexts[9] = {
    " 'Invalid Presence'=1",  " 'BadImage Quality'=1",    " 'Image Processing During Initialization'=1",
    " 'Bad Mask Settings'=1", " 'Vibration Detection'=1", " 'Motion Detection'=1",
    " 'Low FPS'=1",           " 'PtZPreset Failsafe'=1",  " 'ViewArea Failsafe'=1"};

const char* CauseText(int mask, int index) { return (mask & (1 << index)) ? kCauseTexts[index] : ""; }

}  // namespace

// Made on first use and never destroyed: callers in static initialisers and in threads still running at exit
// always find it whole.
FailsafeManager* FailsafeManager::GetInstance() {
  static FailsafeManagerImpl* instance = new FailsafeManagerImpl();
  return instance;
}

FailsafeManagerImpl::FailsafeManagerImpl() { MutexInit(&mutex_); }

FailsafeManagerImpl::~FailsafeManagerImpl() {
  delete triggers_;
  MutexDestroy(&mutex_);
}

bool FailsafeManagerImpl::SetFailsafeBits(int bits, bool on, int /*extra*/, int logValue) {
  return ChangeMask(bits, on, nullptr, logValue);
}

bool FailsafeManagerImpl::ChangeMask(int bits, bool on, bool* initCause, int logValue) {
  MutexLock(&mutex_);
  if (initCause) {
    // Cause and bit change in one hold of the lock: two threads changing different causes at once cannot
    // leave the bit set after every cause was cleared.
    *initCause = on;
    on = initCause1_ || initCause2_ || initCause3_;
  }
  int mask = on ? (mask_ | bits) : (mask_ & ~bits);
  if (mask == mask_) {
    MutexUnlock(&mutex_);
    return false;
  }
  mask_ = mask;
  FailSafeTriggers* triggers = triggers_;
  MutexUnlock(&mutex_);

  LogEvent(__FILE__, 1, "system", logValue, kModule, mask != 0 ? LogTypeError : LogTypeEvent, 2006,
           "Failsafe=%d.%s%s%s%s%s%s%s%s%s", mask, CauseText(mask, 0), CauseText(mask, 1), CauseText(mask, 2),
           CauseText(mask, 3), CauseText(mask, 4), CauseText(mask, 5), CauseText(mask, 6), CauseText(mask, 7),
           CauseText(mask, 8));
  // The triggers show the mask as it is now: a change made meanwhile on another thread is not lost.
  if (triggers) triggers->Update(GetFailsafeMask());
  return true;
}

bool FailsafeManagerImpl::SetFailsafe(int bits, bool on) { return SetFailsafeBits(bits, on, -1, -1); }

bool FailsafeManagerImpl::SetInvalidPresence(bool on, int extra, int logValue) {
  return SetFailsafeBits(FAILSAFE_INVALID_PRESENCE, on, extra, logValue);
}

bool FailsafeManagerImpl::SetBadImageQuality(bool on, int extra, int logValue) {
  return SetFailsafeBits(FAILSAFE_BAD_IMAGE_QUALITY, on, extra, logValue);
}

bool FailsafeManagerImpl::SetBadMaskSettings(bool on, int extra, int logValue) {
  return SetFailsafeBits(FAILSAFE_BAD_MASK_SETTINGS, on, extra, logValue);
}

bool FailsafeManagerImpl::SetVibrationDetection(bool on) { return SetFailsafeBits(FAILSAFE_VIBRATION, on, -1, -1); }

bool FailsafeManagerImpl::SetMotionDetection(bool on) { return SetFailsafeBits(FAILSAFE_MOTION, on, -1, -1); }

void FailsafeManagerImpl::CheckFps(float fps) {
  float threshold = GetLowFpsThreshold();
  bool low = fps < threshold;
  if (low && !IsFailsafe(FAILSAFE_LOW_FPS)) {
    LogEvent(__FILE__, 1, "system", -1, kModule, LogTypeError, 2007,
             "Current FPS of %f is below Low FPS Threshold of %f", static_cast<double>(fps),
             static_cast<double>(threshold));
  }
  SetFailsafeBits(FAILSAFE_LOW_FPS, low, -1, -1);
}

bool FailsafeManagerImpl::SetInitCause(bool* cause, bool on, int logValue) {
  return ChangeMask(FAILSAFE_INITIALIZING, on, cause, logValue);
}

bool FailsafeManagerImpl::SetImageProcessingInit(bool on, int /*extra*/, int logValue) {
  return SetInitCause(&initCause3_, on, logValue);
}

bool FailsafeManagerImpl::SetInitCause1(bool on, int /*extra*/, int logValue) {
  return SetInitCause(&initCause1_, on, logValue);
}

bool FailsafeManagerImpl::SetInitCause2(bool on, int /*extra*/, int logValue) {
  return SetInitCause(&initCause2_, on, logValue);
}

int FailsafeManagerImpl::GetFailsafeMask() {
  MutexLock(&mutex_);
  int mask = mask_;
  MutexUnlock(&mutex_);
  return mask;
}

bool FailsafeManagerImpl::IsFailsafe(int bits) { return (GetFailsafeMask() & bits) != 0; }
bool FailsafeManagerImpl::IsInvalidPresence() { return IsFailsafe(FAILSAFE_INVALID_PRESENCE); }
bool FailsafeManagerImpl::IsBadImageQuality() { return IsFailsafe(FAILSAFE_BAD_IMAGE_QUALITY); }
bool FailsafeManagerImpl::IsInitializing() { return IsFailsafe(FAILSAFE_INITIALIZING); }
bool FailsafeManagerImpl::IsBadMaskSettings() { return IsFailsafe(FAILSAFE_BAD_MASK_SETTINGS); }
bool FailsafeManagerImpl::IsVibrationDetected() { return IsFailsafe(FAILSAFE_VIBRATION); }
bool FailsafeManagerImpl::IsMotionDetected() { return IsFailsafe(FAILSAFE_MOTION); }

float FailsafeManagerImpl::GetDefaultLowFpsThreshold() { return kDefaultLowFpsThreshold; }

float FailsafeManagerImpl::GetLowFpsThreshold() {
  MutexLock(&mutex_);
  float threshold = lowFpsThreshold_;
  MutexUnlock(&mutex_);
  return threshold;
}

void FailsafeManagerImpl::SetLowFpsThreshold(float threshold) {
  MutexLock(&mutex_);
  lowFpsThreshold_ = threshold;
  MutexUnlock(&mutex_);
}

// The triggers live as long as the manager: a second call keeps the first ones, which another thread may be
// updating at this moment.
void FailsafeManagerImpl::CreateTriggers(EventManager* events) {
  MutexLock(&mutex_);
  if (!triggers_) triggers_ = new FailSafeTriggers(events);
  MutexUnlock(&mutex_);
}
