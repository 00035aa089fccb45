// DataPushChannel: one push destination with its settings, its record buffer, its capture object and its sender
// timer. Settings are copied in and out under the channel's mutex; Start and Stop come from one owner thread;
// the sender runs on the channel's timer thread.
#pragma once

#include <pthread.h>

#include <atomic>
#include <memory>
#include <string>

#include "core/ConfigTargets.h"
#include "datapush/DataPushBufferMgmt.h"
#include "datapush/IDatapushOEMEventListener.h"
#include "datapush/PayloadBuilders.h"
#include "datapush/PushOutcome.h"
#include "datapush/StopSignal.h"
#include "foundation/TimerOperation.h"

class DataPushMngr;
class DataPushObjectSender;

class DataPushChannel : public DataPushBufferOwner {
 public:
  explicit DataPushChannel(DataPushMngr* manager);
  ~DataPushChannel() override;
  DataPushChannel(const DataPushChannel&) = delete;
  DataPushChannel& operator=(const DataPushChannel&) = delete;

  DataPushChannelSettings GetSettings();
  void SetSettings(const DataPushChannelSettings& settings);
  // Whether it pushes over HTTPS to the cloud (read for every status answer, without copying the settings).
  bool IsSecureCloud();

  // Starts capture and sending into "<root>/Channel_<protocol>_<type>_<period>_<host>". A channel without type,
  // protocol or a usable host name (a DNS name or IP literal: letters, digits, '.', '-', ':', at most 253, not
  // "." or "..", a folder path of at most 255 characters) is not started and counts as empty (one Error).
  bool Start(const std::string& root);
  // Ends a transfer or retry wait at once and joins the timers.
  void Stop();
  bool IsRunning() const { return running_.load(); }
  bool IsEmptyChannel() const { return emptyChannel_.load(); }
  bool HasDataLoss() const { return dataLoss_.load(); }
  // Marks the channel empty (or not) as a start that found no type, protocol or host does; the flag before.
  bool SetEmptyChannel(bool empty) { return emptyChannel_.exchange(empty); }
  // On a change, stores the flag and publishes the manager's buffer-size state again.
  void SetBufferSizeIssue(bool issue);
  bool HasBufferSizeIssue() const { return bufferSizeIssue_.load(); }
  // True while the send run waits before a retry.
  bool IsWaitingToRetry() const { return stop_.IsWaiting(); }

  // One sender run: the records listed when it begins, oldest first (one stored during the run goes at the next
  // emission), NbOfRetry retries RetryDelaySec apart. A record leaves when delivered, or when the endpoint refuses
  // it for good (PushOutcome::kRefused: logged 12000 with the status), so the next one goes; it stays for the
  // next attempt on a failure that may pass (PushOutcome::kRetry).
  void SendRecords();

  DataPushBufferMgmt& Buffer() { return buffer_; }
  IDatapushOEMEventListener* CaptureObject() { return capture_.get(); }
  // Megabytes the buffer may reach: bufferLengthSec / periodSec records of the type's size (plus 30720 bytes of
  // image when included).
  int EstimateBufferSizeMB(size_t laneCount);
  // The body this channel would post for an all-zero record of its type (the picture empty when images are
  // included); "{ }" and false for the XML protocol or a channel without type. HTTP thread.
  bool GetSamplePayload(std::string* text);
  // The sender timer's period.
  int EmissionPeriodSec();

  std::string Description() override;
  void SetDataLoss(bool loss) override;

 private:
  void ReleaseCapture();
  // One attempt. Unless delivered, error is what the loss record names: the socket's result code on the plain
  // socket (the status when one came), libcurl's message or "HTTP status <n>" otherwise; status is the HTTP
  // status when the endpoint gave one, else 0.
  PushOutcome SendOne(const DataPushChannelSettings& s, const std::string& body, std::string* error, int* status);
  PushOutcome SendWithHttpClient(const DataPushChannelSettings& s, const std::string& body, std::string* error,
                                 int* status);
  PushOutcome SendWithCurl(const DataPushChannelSettings& s, const std::string& body, std::string* error,
                           int* status);
  void LogCommunication(bool lost, const DataPushChannelSettings& s, const RecordTime& time, const std::string& error);

  DataPushMngr* manager_;
  pthread_mutex_t mutex_;
  DataPushChannelSettings settings_;
  DataPushBufferMgmt buffer_;
  StopSignal stop_;
  std::unique_ptr<IDatapushOEMEventListener> capture_;
  std::unique_ptr<TimerOperation<DataPushObjectSender>> sender_;
  // Info and status: the producer timer owns the capture object, which listens as producerListener_.
  std::unique_ptr<ITimerOperation> producer_;
  IDatapushOEMEventListener* producerListener_ = nullptr;
  std::atomic<bool> running_{false};
  std::atomic<bool> communicationLost_{false};
  std::atomic<bool> dataLoss_{false};
  std::atomic<bool> emptyChannel_{false};
  std::atomic<bool> bufferSizeIssue_{false};
};

// True for a DNS name or an IP literal usable as a folder name and in a URL.
bool IsUsableHostName(const std::string& host);
