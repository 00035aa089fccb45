// Process-wide values that configuration modules set and the main loop, the analysis host and the HTTP clip
// sender read: status period, free-memory threshold, overlay switch, selected view area, clip upload switch.
// Every value may be read and written from any thread.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

class RuntimeSettings {
 public:
  // Longest view-area name.
  static constexpr size_t kMaxViewAreaLength = 127;

  static RuntimeSettings& Global();

  RuntimeSettings() = default;
  RuntimeSettings(const RuntimeSettings&) = delete;
  RuntimeSettings& operator=(const RuntimeSettings&) = delete;

  // Seconds between the main loop's status log lines (900).
  int GetStatusPeriodSec() const { return statusPeriodSec_.load(); }
  void SetStatusPeriodSec(int seconds) { statusPeriodSec_.store(seconds); }
  // Free memory in MB below which the main loop ends the process (20).
  int GetMinRequiredFreeMemMB() const { return minFreeMemMB_.load(); }
  void SetMinRequiredFreeMemMB(int megabytes) { minFreeMemMB_.store(megabytes); }
  // Whether the analysis draws its overlays on the video streams (on).
  bool GetDrawOSD() const { return drawOsd_.load(); }
  void SetDrawOSD(bool on) { drawOsd_.store(on); }
  // Whether recorded clips are uploaded (off).
  bool GetAutomaticVideoClipUpload() const { return clipUpload_.load(); }
  void SetAutomaticVideoClipUpload(bool on) { clipUpload_.store(on); }
  // The selected view-area name (empty at start); a longer name than kMaxViewAreaLength is refused (false).
  std::string GetViewArea() const;
  bool SetViewArea(const std::string& name);

  // Back to the start values.
  void Reset();

 private:
  std::atomic<int> statusPeriodSec_{900};
  std::atomic<int> minFreeMemMB_{20};
  std::atomic<bool> drawOsd_{true};
  std::atomic<bool> clipUpload_{false};
  mutable std::mutex mutex_;  // guards viewArea_
  std::string viewArea_;
};
