// The one process-wide device object: identity, network and time settings, the event manager, the start/stop
// handshake of the analysis, the orderly end of the process, the factory reset, the start-up mask and the
// current-image exchange with the analysis. Any thread; the current image has its own mutex and condition.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/EventManager.h"
#include "core/IPModuleManager.h"
#include "core/NandMgmt.h"

class ConfigManager;
class DeviceID;
class IAlarmSource;
class IXML_Node;
class ImageProcessingCommandQueue;
class NetworkSettings;
class TimeSettings;

class VexoDevice {
 public:
  // The device; created by the first call and never deleted.
  static VexoDevice* GetInstance();

  VexoDevice();
  virtual ~VexoDevice();
  VexoDevice(const VexoDevice&) = delete;
  VexoDevice& operator=(const VexoDevice&) = delete;

  DeviceID* GetDeviceID() { return identity_.get(); }
  NetworkSettings* GetNetworkSettings() { return network_.get(); }
  TimeSettings* GetTimeSettings() { return time_.get(); }
  NandMgmt* GetNandMgmt() { return &nand_; }
  EventManager* GetEventManager() { return &events_; }
  IPModuleManager* GetIPModuleManager() { return &modules_; }

  void SetConfigManager(ConfigManager* manager) { config_ = manager; }
  ConfigManager* GetConfigManager() { return config_; }
  // The queue the start-up mask and the current-image request go to (default: the process-wide one).
  void SetCommandQueue(ImageProcessingCommandQueue* queue) { queue_ = queue; }

  // Analysis frame size and pixel format, recorded by main() once known.
  void SetAnalysisSize(int width, int height, int format);
  int GetAnalysisWidth() const { return width_.load(); }
  int GetAnalysisHeight() const { return height_.load(); }
  int GetEstimatedImageSize() const { return 30720; }

  // Logs "Due to %s" and raises SIGTERM: the main loop then runs the ordered stop. Returns at once.
  void EndProcess(const char* reason);
  // The same without the console line.
  void StopProcess(const char* reason);
  // How the end is raised; tests replace the signal.
  void SetEndSignal(std::function<void()> raise) { raise_ = std::move(raise); }

  // Factory reset of the device's data (type 1: defaults, 0: restore): the mask folder, every module file of
  // the configuration manager, logs and the data folders, the install date kept; flushed to disk before it
  // returns. No shell. The caller ends the process, and the next start writes the modules' defaults.
  void ResetSettings(int type);

  // Sends "masque.restore.xml" of the local data folder to the analysis once, then removes it; a file that
  // cannot be read or parsed stays for the next start.
  void SendStartupMask();
  // Asks the analysis for its current image and, when it comes within 10 s (of the clock of Env or the kernel's:
  // the frame clock stands still once frames stop), writes it to "thumbnail.jpg" of the Bin folder. Blocks the
  // caller (never the main thread).
  void RequestCurrentImage(const char* source);
  // The wait's length; tests shorten it.
  void SetCurrentImageWaitNs(int64_t ns) { imageWaitNs_ = ns; }
  // Frames have stopped for good (the program stops): the analysis will neither answer nor stop or start, so the
  // waits on it under way (its current image, its stop or start) end now and later ones return at once.
  void EndFrameWaits();
  // Router tap for "CurImage" messages (message: the whole reply, VNX > CurImage > Image with "Bits", as the
  // analysis answers): keeps the image of the pending requester's reply and wakes it.
  void OnCurrentImageReply(const char* dest, IXML_Node* message);

  // Router tap for "State2" without "dest": night when "isNight" is not 0.
  void SetIsNight(IXML_Node* state2);
  bool IsNight() const { return night_.load(); }

  // One integer the device keeps for whoever sets it (0 at first); any thread, a set seen whole by every later get.
  void SetIntAttribute(int value) { intAttribute_.store(value); }
  int GetIntAttribute() const { return intAttribute_.load(); }

  // Whether frames arrive; feeds the "CameraInactiveError" alarm (ERROR while none arrive).
  void SetImageActive(bool active);
  bool IsImageInactive() const { return !imageActive_.load(); }

  // Logs "Available nand space=%d%%" when /usr/local has 5 % or less free.
  void CheckNandSpace();

  static const char* GetLegalNoticeFilePath();
  static const char* GetCABundleFilePath();
  // Size of the legal notice in MiB, 0 when it cannot be examined.
  static float GetLegalNoticeSizeMB();
  // The whole file and a terminating zero (free with delete[]); null when it cannot be opened.
  static char* ReadWholeTextFile(const char* path);

 private:
  void End(const char* reason, bool print);

  EventManager events_;
  std::atomic<int> width_{-1};
  std::atomic<int> height_{-1};
  std::atomic<int> format_{-1};
  IPModuleManager modules_;
  std::unique_ptr<DeviceID> identity_;
  std::unique_ptr<NetworkSettings> network_;
  std::unique_ptr<TimeSettings> time_;
  NandMgmt nand_;
  ConfigManager* config_ = nullptr;
  ImageProcessingCommandQueue* queue_ = nullptr;

  pthread_mutex_t imageMutex_;
  pthread_cond_t imageCond_;
  std::vector<unsigned char> image_;  // GUARDED_BY(imageMutex_)
  bool imageHeld_ = false;            // GUARDED_BY(imageMutex_)
  std::string imageRequester_;        // GUARDED_BY(imageMutex_)
  uint64_t imageReplies_ = 0;         // GUARDED_BY(imageMutex_)
  bool imageWaitsEnded_ = false;      // GUARDED_BY(imageMutex_)
  std::atomic<int64_t> imageWaitNs_{10 * 1000000000LL};

  std::atomic<bool> imageActive_{true};
  std::unique_ptr<IAlarmSource> cameraInactive_;
  std::atomic<bool> night_{false};
  std::atomic<int> intAttribute_{0};

  std::function<void()> raise_;
};
