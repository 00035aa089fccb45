// DataPushMngr: the data push's channels, the fan-out of analysis messages to their capture objects, the
// current-image request, the flash-occupancy purge and the buffer status. GetInstance is the process-wide one;
// tests make their own. Lock order: listener mutex, then a capture object's, then a buffer's; the image mutex
// before the command queue's; nothing takes the listener mutex while holding one of these.
#pragma once

#include <pthread.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/ConfigTargets.h"
#include "datapush/CertificateExpiryMonitor.h"
#include "datapush/DataPushChannel.h"
#include "datapush/DataPushDeviceFacts.h"
#include "datapush/IDatapushOEMEventListener.h"
#include "datapush/PayloadBuilders.h"

class EventManager;
class IAlarmSource;
class IXML_Node;
class ImageProcessingCommandQueue;

class DataPushMngr : public DataPushConfigTarget {
 public:
  // A current-image request older than this is forgotten, so one lost answer never stops images for good.
  static constexpr int kImageRequestExpirySec = 10;

  // The process-wide manager, made on first use (after SetUpPackageDirs); its certificate monitor has started.
  static DataPushMngr& GetInstance();
  DataPushMngr();
  ~DataPushMngr() override;
  DataPushMngr(const DataPushMngr&) = delete;
  DataPushMngr& operator=(const DataPushMngr&) = delete;

  // Configuration target.
  DataPushSettings GetSettings() override;
  void SetSettings(const DataPushSettings& settings) override;
  void CreateChannels() override;
  // The number of channels CreateChannels makes, 0 to 8 (outside: nothing changes; false).
  bool SetNbOfChannel(int n);
  int GetChannelCount() override;
  bool GetChannelSettings(int n, DataPushChannelSettings* settings) override;
  bool SetChannelSettings(int n, const DataPushChannelSettings& settings) override;
  void MarkRestartPending() override;
  void Restart() override;

  // Channel n (1-based), null outside 1..count.
  DataPushChannel* GetChannel(int n);
  // Starts every channel under root when the data push is enabled; works out the empty-channel and buffer-size
  // flags again; removes folders of root that no channel uses.
  void StartChannels(const std::string& root);
  void StopChannels();
  // Stops the channels and takes them out of the list; GetChannel then gives null.
  void DeleteChannels();

  // StartChannels under the package's data-push folder.
  void StartChannelsInDataPushDir();
  // Takes a channel over as the next number.
  void AddChannel(std::unique_ptr<DataPushChannel> channel);
  // Whether some channel's buffer folder is exactly path.
  bool HasChannelFolder(const std::string& path);

  void AddListener(IDatapushOEMEventListener* listener);
  // Empties the listener list.
  void ClearListeners();
  // Hands the element to every listener in list order under the listener mutex.
  void NotifyListeners(int code, IXML_Node* element);
  // Before a channel replaces or frees its capture object.
  void RemoveListener(IDatapushOEMEventListener* listener);
  void OnConfig(IXML_Node* element);
  void OnState(IXML_Node* element);
  void OnState2(IXML_Node* element);
  void OnIncident(IXML_Node* element);
  // Measures (code 2) or individual measures (code 3); the router hands none to the data push.
  void OnMeasure(IXML_Node* element, bool individual);
  void OnImage(IXML_Node* element);

  // Queues one "ReqCurImage" for the analysis unless one younger than kImageRequestExpirySec is pending.
  void RequestCurrentImage();
  // While the flash is over MaxNandOccupation, drops the oldest record of all unlocked buffers; always ends.
  void CheckNandOccupancy();
  // data loss, empty channel, buffer size issue.
  void GetBufferStatus(bool flags[3]);
  void OnDataLossChanged();
  // Feeds the buffer-size flag of GetBufferStatus to its alarm source.
  void OnBufferSizeIssueChanged();

  // "PushDataLoss", "PushBufferSizeIssue" and "SSL certificate remaining days", fed all at once from then on.
  void CreateAlarmSources(EventManager* events);
  CertificateExpiryMonitor& CertificateMonitor() { return certificates_; }
  // Some channel pushes VNCloud over HTTPS.
  bool HasSecureCloudChannel();
  bool IsCertAvailable() { return certificates_.IsCertAvailable(); }
  std::string GetCertExpiryDate() { return certificates_.GetExpiryDate(); }
  int GetCertRemainingDays() { return certificates_.GetRemainingDays(); }

  void SetDeviceFacts(const DataPushDeviceFacts& facts);
  DataPushDeviceFacts GetDeviceFacts();
  void SetDeviceName(const std::string& name);
  std::string GetDeviceName();
  std::vector<int> GetLaneIds();
  PayloadContext GetPayloadContext();
  void SetPayloadContext(const PayloadContext& context);
  // Used percentage of the flash (-1 on error); the default reads statvfs of /usr/local under the root prefix.
  void SetFlashUsage(std::function<int()> usage);
  void SetCommandQueue(ImageProcessingCommandQueue* queue);

 private:
  int FlashUsage();
  // Feeds flag (of GetBufferStatus) to the alarm source, when it exists.
  void FeedBufferAlarm(int flag, std::unique_ptr<IAlarmSource> DataPushMngr::*source);

  pthread_mutex_t mutex_;          // settings, channels, device name, lane ids, context
  pthread_mutex_t listenerMutex_;  // listeners_
  pthread_mutex_t imageMutex_;     // the pending image request
  DataPushSettings settings_;
  std::vector<std::unique_ptr<DataPushChannel>> channels_;
  std::vector<std::unique_ptr<DataPushChannel>> retired_;  // deleted channels, stopped
  std::vector<IDatapushOEMEventListener*> listeners_;
  bool imageRequested_ = false;
  int64_t imageRequestedAtNs_ = 0;
  bool restartPending_ = false;
  bool bufferSizeIssue_ = false;
  std::string deviceName_;
  std::vector<int> laneIds_;
  PayloadContext context_;
  DataPushDeviceFacts facts_;
  std::function<int()> flashUsage_;
  ImageProcessingCommandQueue* queue_ = nullptr;
  std::unique_ptr<IAlarmSource> dataLossAlarm_;
  std::unique_ptr<IAlarmSource> bufferSizeAlarm_;
  std::unique_ptr<IAlarmSource> certificateAlarm_;
  CertificateExpiryMonitor certificates_;
};
