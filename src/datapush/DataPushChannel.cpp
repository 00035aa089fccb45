// A data-push channel: start, stop, and the send run with its retries and log records.
#include "datapush/DataPushChannel.h"

#include <algorithm>

#include "core/DataPushNames.h"
#include "datapush/CurlHTTPS.h"
#include "datapush/DataPushMngr.h"
#include "datapush/DataPushObjectIncident.h"
#include "datapush/DataPushObjectInfo.h"
#include "datapush/DataPushObjectMeasure.h"
#include "datapush/DataPushObjectStatus.h"
#include "datapush/DataPushRecords.h"
#include "datapush/JSONObject.h"
#include "datapush/DataPushObjectSender.h"
#include "datapush/HTTPClient.h"
#include "datapush/MutexHold.h"
#include "foundation/LogEvent.h"
#include "foundation/PackagePaths.h"
#include "foundation/SystemDateTime.h"

namespace {

// Carries one destination's records from capture to HTTP answer. Start turns the settings into a
// buffer folder, a listener or producer timer for capture, and a sender timer; SendRecords then
// takes the oldest record, builds its body, posts it through SendOne, and removes or keeps the
// record by the outcome. The settings are shared under mutex_ and copied out before use, so that
// lock is not held during a transfer; the state flags are atomics. Start begins with Stop, and the
// stop signal has to be cleared before new timers run.
constexpr size_t kMaxFolderPath = 255;

// Null stands for no proxy. The pointer leads into the settings passed in, so it is good only
// while that object lives unchanged; both senders use it within the call that was given s.
const char* ProxyOf(const DataPushChannelSettings& s) { return s.useProxy ? s.proxyServer.c_str() : nullptr; }

}  // namespace

// The name becomes part of a folder path, so '/' must fail and "." and ".." are refused by name.
// Length and characters are tested, not whether the name resolves. Start puts a proxy name through
// the same test.
bool IsUsableHostName(const std::string& host) {
  if (host.empty() || host.size() > 253 || host == "." || host == "..") return false;
  // The ranges are spelled out so that the result does not depend on the locale. ':' lets IPv6
  // literals through; an underscore or a space fails.
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == ':';
  });
}

DataPushChannel::DataPushChannel(DataPushMngr* manager) : manager_(manager), buffer_(this) {
  pthread_mutex_init(&mutex_, nullptr);
}

// The order matters: the timers stop first, then the capture objects leave the manager's list
// before they are freed. The mutex goes last because Stop still reads the settings under it for
// its log record.
DataPushChannel::~DataPushChannel() {
  Stop();
  sender_.reset();
  ReleaseCapture();
  pthread_mutex_destroy(&mutex_);
}

DataPushChannelSettings DataPushChannel::GetSettings() {
  MutexHold hold(&mutex_);
  return settings_;
}

bool DataPushChannel::IsSecureCloud() {
  MutexHold hold(&mutex_);
  return settings_.enableHttps && settings_.protocol == 1;
}

void DataPushChannel::SetSettings(const DataPushChannelSettings& settings) {
  {
    MutexHold hold(&mutex_);
    settings_ = settings;
  }
  // The buffer takes these two at once, outside the mutex. The folder, the capture object and the
  // timer periods keep the values of the last Start, while a send run reads the settings afresh at
  // each attempt.
  buffer_.SetLocked(settings.lock);
  buffer_.SetBufferLengthSec(settings.bufferLengthSec);
}

// Listeners leave the manager's list before their objects are freed, since NotifyListeners calls
// through raw pointers. RemoveListener waits on the mutex held during those calls, so no event is
// still inside the object when it returns. producerListener_ is only cleared, because the producer
// timer owns that object.
void DataPushChannel::ReleaseCapture() {
  if (capture_ != nullptr && manager_ != nullptr) manager_->RemoveListener(capture_.get());
  capture_.reset();
  if (producerListener_ != nullptr && manager_ != nullptr) manager_->RemoveListener(producerListener_);
  producerListener_ = nullptr;
  if (producer_ != nullptr) producer_->Stop();
  producer_.reset();
}

int DataPushChannel::EstimateBufferSizeMB(size_t laneCount) {
  const DataPushChannelSettings s = GetSettings();
  double record = 0;
  switch (s.dataType) {
    case 1: record = 672; break;
    case 2: record = 264; break;
    // The one size that grows with the configuration: 4 lanes give 112 + 44 * 4 = 288 bytes.
    case 3: record = 112 + 44.0 * static_cast<double>(laneCount); break;
    case 4: record = 156; break;
    case 6: record = 188; break;
    default: record = 0; break;
  }
  if (s.includeImage) record += 30720;
  // Guards the division below; a channel without a positive period counts as 0 MB.
  if (s.periodSec <= 0) return 0;
  // A day of type 1 records, one a minute with images, is 86400 / 60 = 1440 records of 672 + 30720
  // = 31392 bytes, about 43.1 MB, returned as 43. The cast drops the fraction, so the same channel
  // without images gives 0.
  return static_cast<int>(s.bufferLengthSec / 1048576.0 * record / s.periodSec);
}

// Uses the same builders as SendRecords, so the sample has the shape of a real post. The text is
// set before the first test, which leaves "{ }" in place on the early returns.
bool DataPushChannel::GetSamplePayload(std::string* text) {
  const DataPushChannelSettings s = GetSettings();
  *text = "{ }";
  if ((s.protocol != 1 && s.protocol != 2) || s.dataType == 0) return false;
  std::vector<uint8_t> record;
  if (s.dataType == 1) record.assign(kInfoRecordSize, 0);
  if (s.dataType == 2) record.assign(kStatusRecordSize, 0);
  if (s.dataType == 6) record.assign(kIncidentRecordSize, 0);
  if (s.dataType == 3 || s.dataType == 4) {
    // Measures show the keys of every configured lane; individual measures one vehicle of class 1.
    MeasureFields header;
    std::vector<MeasureLane> lanes;
    if (s.dataType == 3) {
      header.periodMs = 60000;
      for (int id : manager_ != nullptr ? manager_->GetLaneIds() : std::vector<int>()) {
        MeasureLane lane;
        lane.values[0] = id;
        lane.values[4] = -1;
        lane.values[5] = -1;
        lanes.push_back(lane);
      }
    } else {
      MeasureLane lane;
      lane.values[1] = 1;
      lanes.push_back(lane);
    }
    // The header carries the number of lane entries that follow, so it is encoded once the list is
    // complete.
    record = EncodeMeasureHeader(header, static_cast<int32_t>(lanes.size()));
    for (const MeasureLane& lane : lanes) {
      const std::vector<uint8_t> entry = EncodeMeasureLane(lane);
      record.insert(record.end(), entry.begin(), entry.end());
    }
  }
  if (record.empty()) return true;  // a type without a body (image) shows an empty object
  std::string body;
  // The builder is called without a null test: a type given a record above needs a builder for
  // both protocol 1 and protocol 2.
  PayloadBuilderFor(s.dataType, s.protocol)(record.data(), record.size(), std::string(), PayloadContext(), &body);
  if (s.includeImage && body.size() >= 2) {
    // The picture pair with an empty content shows where the image goes.
    std::string picture;
    JSONObjectImage(std::string()).ToString(&picture);
    // Goes in before the last two characters, which must be the closing pair: in { "a": 1 } of 10
    // characters the insert lands at 8, ahead of the space and brace. The size test above keeps
    // the subtraction from wrapping.
    body.insert(body.size() - 2, ", " + picture);
  }
  *text = body;
  return true;
}

int DataPushChannel::EmissionPeriodSec() { return GetSettings().emissionPeriodSec; }

std::string DataPushChannel::Description() {
  const DataPushChannelSettings s = GetSettings();
  return std::string("ProtocolType=") + ProtocolName(s.protocol) + " DataType=" + DataTypeName(s.dataType) +
         " Destination=" + s.hostname;
}

void DataPushChannel::SetDataLoss(bool loss) {
  // The exchange lets just the caller that changes the flag go on, so repeated reports of one
  // state log once. The flag is stored before the manager is told, because OnDataLossChanged reads
  // it back from the channels.
  if (dataLoss_.exchange(loss) == loss) return;
  const DataPushChannelSettings s = GetSettings();
  LogEvent(__FILE__, 2, "system", -1, "DataPush", loss ? LogTypeError : LogTypeEvent, loss ? 12002 : 12003,
           "DataType=%s Protocol=%s BufferLengthSec= %d PeriodSec=%d Hostname=%s", DataTypeName(s.dataType),
           ProtocolName(s.protocol), s.bufferLengthSec, s.periodSec, s.hostname.c_str());
  if (manager_ != nullptr) manager_->OnDataLossChanged();
}

void DataPushChannel::SetBufferSizeIssue(bool issue) {
  if (bufferSizeIssue_.exchange(issue) == issue) return;
  if (manager_ != nullptr) manager_->OnBufferSizeIssueChanged();
}

// Doubles as a restart. The folder, buffer limits and timers come from one copy of the settings,
// so a SetSettings meanwhile cannot mix old and new values among them.
bool DataPushChannel::Start(const std::string& root) {
  Stop();
  const DataPushChannelSettings s = GetSettings();
  // Protocol, type, period and host make up the name, so changing one of them starts a new folder
  // and keeps unlike records apart. A new port or key goes on with the records already stored.
  const std::string folder = root + "/Channel_" + ProtocolName(s.protocol) + "_" + DataTypeName(s.dataType) + "_" +
                             std::to_string(s.periodSec) + "_" + s.hostname;
  const bool usable = s.dataType != 0 && s.protocol != 0 && IsUsableHostName(s.hostname) &&
                      (!s.useProxy || IsUsableHostName(s.proxyServer)) && folder.size() <= kMaxFolderPath;
  emptyChannel_.store(!usable);
  if (!usable) {
    // A slot left wholly blank is passed over silently; one of the three filled in is enough to
    // log the refusal.
    if (s.dataType != 0 || s.protocol != 0 || !s.hostname.empty()) {
      LogEvent(__FILE__, 1, "system", -1, "DataPush", LogTypeError, 12000,
               "Channel not started: host name or proxy '%s' '%s' is not a DNS name or IP address",
               s.hostname.c_str(), s.proxyServer.c_str());
    }
    return false;
  }
  // Stop raised the signal above; left raised, it would cut short the new transfers and retry
  // waits. running_ has to be true before the sender starts, or its run returns at once.
  stop_.Clear();
  running_.store(true);
  buffer_.SetLocked(s.lock);
  buffer_.SetBufferLengthSec(s.bufferLengthSec);
  // Nothing writes into the folder while it is loaded and its temporaries are cleared.
  sender_.reset();
  ReleaseCapture();
  buffer_.SetFolder(folder);
  LogEvent(__FILE__, 1, "system", -1, "DataPush", LogTypeEvent, 12006, "%s", Description().c_str());
  // Types 3, 4 and 6 are driven by events and just listen to the manager. Types 1 and 2 are
  // periodic: a timer runs the object every periodSec, and the object listens as well.
  if (s.dataType == 6) capture_.reset(new DataPushObjectIncident(manager_, this));
  if (s.dataType == 3 || s.dataType == 4) capture_.reset(new DataPushObjectMeasure(manager_, this));
  if (capture_ != nullptr && manager_ != nullptr) manager_->AddListener(capture_.get());
  if (manager_ != nullptr && s.dataType == 1) {
    DataPushObjectInfo* info = new DataPushObjectInfo(manager_, this);
    producer_.reset(new TimerOperation<DataPushObjectInfo>(s.periodSec, info));
    producerListener_ = info;
  } else if (manager_ != nullptr && s.dataType == 2) {
    DataPushObjectStatus* status = new DataPushObjectStatus(manager_, this);
    producer_.reset(new TimerOperation<DataPushObjectStatus>(s.periodSec, status));
    producerListener_ = status;
  }
  if (producer_ != nullptr) {
    // producer_ is made only when manager_ is set, hence no null test here.
    manager_->AddListener(producerListener_);
    producer_->Start();
  }
  // Without a builder for this type and protocol there is nothing to post, so no sender timer is
  // made; Start still returns true.
  if (PayloadBuilderFor(s.dataType, s.protocol) != nullptr) {
    sender_.reset(new TimerOperation<DataPushObjectSender>(s.emissionPeriodSec, new DataPushObjectSender(this)));
    sender_->Start();
  }
  return true;
}

// running_ falls and the signal rises before the timers are stopped, otherwise the join would wait
// for a slow transfer or a full retry delay. Calling it again is harmless and logs nothing. The
// capture object and the stored records stay.
void DataPushChannel::Stop() {
  const bool wasRunning = running_.exchange(false);
  stop_.Raise();
  if (producer_ != nullptr) producer_->Stop();
  if (sender_ != nullptr) sender_->Stop();
  if (wasRunning) LogEvent(__FILE__, 1, "system", -1, "DataPush", LogTypeEvent, 12007, "%s", Description().c_str());
}

// Called when communication is lost or comes back, not for each attempt. The time printed is that
// of the record being sent, not of the failure.
void DataPushChannel::LogCommunication(bool lost, const DataPushChannelSettings& s, const RecordTime& time,
                                       const std::string& error) {
  SystemDateTime t{};
  SecondsToDateTime(time.sec, &t);
  if (lost) {
    // The plain socket names its result code, libcurl its error text.
    const bool raw = s.protocol == 3 && !s.enableHttps;
    LogEvent(__FILE__, 1, "system", -1, "DataPush", LogTypeError, 12004,
             raw ? "Channel=%s/%s/%s:%d TimeStamp=%04d-%02d-%02dT%02d:%02d:%02dZ Error=%s"
                 : "Channel=%s/%s/%s:%d TimeStamp=%04d-%02d-%02dT%02d:%02d:%02dZ Error=\"%s\"",
             DataTypeName(s.dataType), ProtocolName(s.protocol), s.hostname.c_str(), s.port, t.year, t.month, t.day,
             t.hour, t.minute, t.second, error.c_str());
  } else {
    LogEvent(__FILE__, 1, "system", -1, "DataPush", LogTypeEvent, 12005,
             "Channel=%s/%s/%s:%d TimeStamp=%04d-%02d-%02dT%02d:%02d:%02dZ BufferSize=%d", DataTypeName(s.dataType),
             ProtocolName(s.protocol), s.hostname.c_str(), s.port, t.year, t.month, t.day, t.hour, t.minute,
             t.second, static_cast<int>(buffer_.Count()));
  }
}

PushOutcome DataPushChannel::SendOne(const DataPushChannelSettings& s, const std::string& body, std::string* error,
                                     int* status) {
  *status = 0;
  // The XML protocol over plain HTTP goes out on the channel's own socket, everything else through libcurl.
  return s.protocol == 3 && !s.enableHttps ? SendWithHttpClient(s, body, error, status)
                                            : SendWithCurl(s, body, error, status);
}

// Send runs only after Connect ended in kDone, and one code then decides: kDone delivers,
// kRefusedStatus gives the record up, and everything else, kBusyStatus and socket failures
// included, asks for a retry.
PushOutcome DataPushChannel::SendWithHttpClient(const DataPushChannelSettings& s, const std::string& body,
                                                std::string* error, int* status) {
  HTTPClient client = HTTPClient::Plain(s.hostname, s.port, DataTypeName(s.dataType), body, ProxyOf(s), s.proxyPort);
  // Set before Connect so that Stop can also interrupt the connection attempt.
  client.SetStopSignal(&stop_);
  int code = client.Connect();
  if (code == HTTPClient::kDone) code = client.Send();
  *status = client.GetStatus();
  // The socket's result code 1-5, or the status that the endpoint answered once the request was written.
  if (code == HTTPClient::kRefusedStatus || code == HTTPClient::kBusyStatus) {
    *error = std::to_string(*status);
  } else if (code != HTTPClient::kDone) {
    *error = std::to_string(code);
  }
  if (code == HTTPClient::kDone) return PushOutcome::kDelivered;
  return code == HTTPClient::kRefusedStatus ? PushOutcome::kRefused : PushOutcome::kRetry;
}

PushOutcome DataPushChannel::SendWithCurl(const DataPushChannelSettings& s, const std::string& body,
                                          std::string* error, int* status) {
  CurlHTTPS curl;
  curl.SetStopSignal(&stop_);
  if (s.protocol == 3) {
    // The XML protocol with HTTPS on goes through TLS instead of clear text.
    curl.SetupPlainPush(s.hostname, s.port, DataTypeName(s.dataType), true, ProxyOf(s), s.proxyPort,
                        GetPlatformCACertPath());
  } else {
    // Protocol 1 is checked against the package's CA bundle, the others against the platform's
    // certificates.
    curl.SetupCloudPush(s.hostname, s.port, s.dataset, s.keyType == 1 ? "apikey" : "pushkey", s.key, s.enableHttps,
                        ProxyOf(s), s.proxyPort, s.protocol == 1 ? GetCABundlePath() : GetPlatformCACertPath());
  }
  const PushOutcome outcome = curl.Post(body);
  // On delivery error and status keep what the caller set, status being 0 from SendOne.
  if (outcome != PushOutcome::kDelivered) {
    *error = curl.GetErrorText();
    *status = static_cast<int>(curl.GetStatus());
  }
  return outcome;
}

// Each pass of the loop handles the oldest record: it is removed, or it stays and retry goes up. A
// failure that may pass holds back the records behind it, which keeps them in order.
void DataPushChannel::SendRecords() {
  DataPushChannelSettings s = GetSettings();
  // The run takes the records listed when it begins; one stored meanwhile waits for the next emission. Were it
  // taken too, a capture landing during a run would empty the buffer for the emission after it, and the records
  // would then go two at a time every other emission.
  RecordTime last;
  // A negative nbOfRetry sends nothing at all; 0 still sends, but the first failure that may pass
  // ends the run.
  if (!running_.load() || !buffer_.GetNewest(&last) || s.nbOfRetry < 0) return;
  // Read once, so all bodies of this run share the same context.
  const PayloadContext context = manager_ != nullptr ? manager_->GetPayloadContext() : PayloadContext();
  int retry = 0;
  for (;;) {
    s = GetSettings();  // host, port, key, proxy and retries are read at every attempt
    if (retry > 0) {
      LogEvent(__FILE__, 2, "system", -1, "DataPush", LogTypeEvent, 12001,
               "RetryCount=%d Hostname=%s Port=%d Protocol=%s DataType=%s", retry, s.hostname.c_str(), s.port,
               ProtocolName(s.protocol), DataTypeName(s.dataType));
    }
    ByteBuffer record;
    std::string image;
    RecordTime time;
    std::string body;
    const PayloadBuilder builder = PayloadBuilderFor(s.dataType, s.protocol);
    // The result is not tested until the time has been compared, since an unreadable record also
    // has to belong to this run before it may be dropped. This relies on time being set even when
    // the read fails.
    const bool readable = buffer_.ReadOldest(&record, &image, &time);
    if (last < time) break;  // stored after the run began
    if (!readable || builder == nullptr ||
        !builder(record.DataAt(0), static_cast<size_t>(record.GetSize()), s.includeImage ? image : std::string(),
                 context, &body)) {
      // Never posted as an empty body: the record is dropped and said so. One that left meanwhile (a purge), or
      // an empty list, leaves nothing to drop.
      if (buffer_.HasRecord(time)) {
        LogEvent(__FILE__, 1, "system", -1, "DataPush", LogTypeError, 12000,
                 "Record %s of channel %s is unreadable or of the wrong size and was dropped", time.Name().c_str(),
                 Description().c_str());
        // This branch neither waits nor counts a retry, so a record left in place would be read
        // again at once, without end.
        buffer_.RemoveRecord(time);
        buffer_.CountUnreadable();
      }
    } else {
      std::string error;
      int status = 0;
      const PushOutcome outcome = SendOne(s, body, &error, &status);
      // Counts every attempt, retries and refusals included, so the count can exceed the number of
      // records.
      buffer_.CountAttempt(outcome);
      const bool raw = s.protocol == 3 && !s.enableHttps;
      if (outcome != PushOutcome::kRetry) {
        // Delivered or refused for good: the endpoint answered, and this record never goes again.
        if (communicationLost_.exchange(false)) LogCommunication(false, s, time, error);
        if (outcome == PushOutcome::kRefused) {
          // A record lost for good is said at the verbosity of an unreadable one.
          LogEvent(__FILE__, 1, "system", -1, "DataPush", LogTypeError, 12000,
                   "Hostname=%s Port=%d Protocol=%s DataType=%s Error=\"HTTP status %d, record %s refused and "
                   "dropped\"",
                   s.hostname.c_str(), s.port, ProtocolName(s.protocol), DataTypeName(s.dataType), status,
                   time.Name().c_str());
        }
        // Removed by its time and not as the oldest: a purge may have taken it during the
        // transfer, and the oldest would then be a record not yet sent.
        buffer_.RemoveRecord(time);
        // The allowance is per record; the next one starts with all its retries.
        retry = 0;
      } else {
        // The flag outlives the run, so an outage that spans several emissions gives one loss
        // record, and one more when an endpoint answers again.
        const bool firstLoss = !communicationLost_.exchange(true);
        if (firstLoss && !raw) LogCommunication(true, s, time, error);
        // Without an HTTP status the plain socket has only its result code, which goes into the
        // loss record and not into this one.
        if (raw && status == 0) {
          LogEvent(__FILE__, 2, "system", -1, "DataPush", LogTypeError, 12000,
                   "Hostname=%s Port=%d Protocol=%s DataType=%s", s.hostname.c_str(), s.port,
                   ProtocolName(s.protocol), DataTypeName(s.dataType));
        } else {
          // A status that may pass later is named on either channel.
          LogEvent(__FILE__, 2, "system", -1, "DataPush", LogTypeError, 12000,
                   "Hostname=%s Port=%d Protocol=%s DataType=%s Error=\"%s\"", s.hostname.c_str(), s.port,
                   ProtocolName(s.protocol), DataTypeName(s.dataType),
                   raw ? ("HTTP status " + error).c_str() : error.c_str());
        }
        if (firstLoss && raw) LogCommunication(true, s, time, error);
        // With nbOfRetry 2 the failures make retry 1, 2 and 3: the first two wait and try again,
        // the third ends the run, three attempts in all. The record stays for the next emission,
        // which counts from 0 again.
        ++retry;
        // The next attempt follows RetryDelaySec later; after the last one the run ends at once.
        if (!running_.load() || s.nbOfRetry < retry || !stop_.WaitSeconds(s.retryDelaySec)) break;
      }
    }
    // Asked again after every pass, because Stop or a purge may have come during the transfer or
    // the wait.
    if (!running_.load() || buffer_.Count() == 0 || s.nbOfRetry < retry) break;
  }
}
