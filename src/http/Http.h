// The HTTP hub: the one object through which the rest of the system reaches the HTTP side (status and
// notifications for subscribers, analysis replies for waiting connections), created by the service thread and
// published in HttpHubPointer while the service runs.
// Thread rules: the router calls OnVnxMessage on the routing thread; handlers call the request operations on
// their connection threads; the service thread runs ServicePass.
// Lock order: mask-request mutex before the client manager's list mutex; status-send before subscriber and
// status-cache; clip-list before incident and subscriber; public-address before subscriber.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/EventManager.h"
#include "core/ImageProcessingCommandQueue.h"
#include "http/HttpLiveImageAssembler.h"
#include "messaging/IVnxMessageConsumer.h"

class DeliveryLatch;
class HttpClipTracker;
class HTTPCommManager;
class HTTPConnection;
class HTTPSubscriber;
class HttpDeviceServices;

// A subscriber that receives recorded clips by FTP, copied out of the subscriber list.
struct FtpTarget {
  std::string ip;
  int port = -1;
  int ftpPort = 21;
  std::string ftpUser;
  std::string ftpPass;
  bool videoClipMode = false;
};

class Http : public StatusUpdateEventListener, public IVnxMessageConsumer {
 public:
  // Neither is owned; both outlive the hub.
  Http(HttpDeviceServices* device, HTTPCommManager* manager);
  // Leaves the event manager and the router first, so that nothing reaches a destroyed hub.
  ~Http() override;
  Http(const Http&) = delete;
  Http& operator=(const Http&) = delete;

  // Registers as status listener of the device's event manager and as consumer of the analysis replies.
  void Start();

  void OnStatusUpdate(const std::vector<IXML_Node*>& tags) override;
  void OnSendNotification(const char* name, IXML_Node* node, int mode) override;
  void OnVnxMessage(const char* kind, const char* dest, IXML_Node* element) override;

  // Analysis replies (routing thread).
  void OnLiveImage(IXML_Node* liveImage);
  void OnSnapshotImage(IXML_Node* curImage);
  void OnMaskUpdate(IXML_Node* element, bool broadcast);
  void OnTuningUpdate(IXML_Node* element, bool broadcast);
  // The lanes of a mask or configuration: the HTTP side keeps nothing of them.
  void OnLanesUpdate(IXML_Node* lanes);

  // Handlers: one mask request to the analysis is outstanding at a time; a client asking what is outstanding
  // shares its reply, others wait their turn: a request that waits is offered, once the one before is answered
  // or past its deadline, in the name of each client waiting for it in turn (counted in that client's share), and
  // the connections of a client the queue refuses are answered "503" at once. False when the command queue
  // refused the text.
  bool RequestMask(HTTPConnection* connection, const std::string& text);
  bool RequestTuning(HTTPConnection* connection);
  // Any current image answers every waiting snapshot client, so a request already asked and not yet answered (nor
  // older than a reply's deadline) is not asked again: clients asking faster than the analysis answers do not
  // fill its command queue, which the other clients share.
  bool RequestSnapshot(HTTPConnection* connection, const std::string& text);
  // Appends a copy of a request text to the analysis queue for the calling thread's client (LogClientScope);
  // false when the queue refused it. A refusal because the asking client holds its share is marked on asker
  // (HTTPConnection::TakeAnalysisBusy).
  bool QueueForAnalysis(const std::string& text, HTTPConnection* asker = nullptr);
  // "<VNX source=\"HTTP\" dest=\"<device name>\" >" + inner + "</VNX>"
  std::string AnalysisRequest(const std::string& inner);

  // Subscribers (each under the subscriber mutex; removal and expiry unlink under it and join outside it).
  // 1: the record was added and taken (record reset); 0: a subscription of that address (and port, when the record
  // names one) was refreshed: start time and credentials, the caller keeps the record; -1: refused (logged): the
  // list holds kMaxSubscribers and no other client holds two more than the asker, or the send thread could not
  // start. The list is shared between the clients that asked (their addresses, not the receivers'), as the
  // XML-over-TCP slots are (SlotSharing): when it is full, a client holding at least two more subscriptions than
  // the asker gives up its least recently renewed one (the client holding the most; among clients holding as many,
  // the one whose oldest subscription is the newest), logged as that client's line. A timeout above
  // kMaxSubscriptionSec is cut to it.
  int AddSubscriber(std::unique_ptr<HTTPSubscriber>& record);
  // Each subscriber has a send thread: the list is bounded.
  static constexpr size_t kMaxSubscribers = 32;
  // The longest a subscription lives without being renewed: a day.
  static constexpr int kMaxSubscriptionSec = 86400;
  // What the list holds of one subscription, in list order.
  struct SubscriptionHeld {
    std::string receiver;
    int port = -1;
    std::string client;  // who asked for it
    int64_t startNs = 0;  // when it was made or last renewed (monotonic)
    int timeout = 0;
  };
  std::vector<SubscriptionHeld> Subscriptions();
  bool HasSubscriber(const std::string& ip, int port);
  // Removes every subscriber of the address (and port unless -1); whether any was removed.
  bool RemoveSubscriber(const std::string& ip, int port);
  // Removes subscribers whose timeout has passed (record 6004).
  void ExpireSubscribers();
  // A new "SubscriptionList" element (the caller's).
  IXML_Node* ListSubscribersXml();
  bool HasFailingSubscriber();
  // The subscribers with FTP credentials, in list order.
  std::vector<FtpTarget> FtpTargets();
  // Posts to the subscribers of that address and port (-1: any); a GET without body.
  void PostToSubscriber(const std::string& ip, int port, const char* path, const char* body);
  size_t SubscriberCount();

  // Notifications: queued on each subscriber whose mode has the bit (every one for bit -1); never waits for the
  // network.
  void Post(const char* path, const char* body, int bit, int verbosity, const std::shared_ptr<DeliveryLatch>& latch);
  void SendStatusToSubscribers(const std::vector<IXML_Node*>& tags);
  void SendInfoToSubscribers();
  // Posts "configupdate"; with wait, waits up to 5 s for the deliveries.
  void SendConfigToSubscribers(IXML_Node* config, bool wait);
  // An "Incident" element from the router: a begin is kept by the incident manager and, unless it is a user
  // alarm that waits for its clip, posted as "startincident"; an end is posted as "stopincident" with the begin's
  // image (a user alarm whose begin was never posted posts nothing).
  void SendIncident(IXML_Node* incident);
  // The incident that began while no clip was recorded, waiting for its clip (under the incident mutex).
  std::string GetPendingIncidentType();
  void ClearPendingIncident();
  // Takes the pending incident over for its clip: its lane (-1 when none), the pending incident cleared.
  int TakePendingIncident();
  // The recorded clips.
  HttpClipTracker& Clips() { return *clips_; }
  // A "State" message without dest: "info" is posted when its value changes.
  void OnStateMessage(IXML_Node* state);

  // One pass of the service loop on the hub: subscriber expiry, expired mask requests, the public address (once a
  // second), the new-incident mark.
  void ServicePass();
  // At the stop, before the subscribers go: waits until each has delivered every notification queued, or for
  // maxNs of the kernel's clock at most (a receiver that does not answer holds the stop no longer).
  void LetNotificationsLeave(int64_t maxNs);

  // Public address. Once a second the service pass compares the address the last query reported with the known
  // one; on a change it takes it over and sends every subscriber "ipaddress?entityid=<device>&local=<ip>" plus
  // "&internet=<address>" when there is one. The query itself runs only while a check period is set: every period
  // once an address is known, every 10 s while none is. Nothing in the program sets one: the period stays -1.
  // Queues the query to the echo service on the device-wide sender; nothing while no echo service is set.
  void CheckPublicIP();
  // The check period in seconds (-1: no check) and the echo service's dotted address and port.
  void SetPublicAddressCheck(int periodSec, const std::string& serviceIp, int servicePort);
  std::string GetPublicAddress();

  pthread_mutex_t* SubscriberMutex() { return &subscriberMutex_; }
  pthread_mutex_t* PublicAddressMutex() { return &publicAddressMutex_; }
  pthread_mutex_t* IncidentMutex() { return &incidentMutex_; }
  pthread_mutex_t* StatusSendMutex() { return &statusSendMutex_; }
  pthread_mutex_t* ClipListMutex() { return &clipListMutex_; }

  // Set when an incident was posted; cleared by the service loop. Under the incident mutex.
  void MarkNewIncident();
  bool HasNewIncidentMark();

  // The size every incident record gets: -1 until the application sets twice the analysis size.
  void SetIncidentImageSize(int width, int height) {
    incidentWidth_.store(width);
    incidentHeight_.store(height);
  }
  int IncidentImageWidth() const { return incidentWidth_.load(); }
  int IncidentImageHeight() const { return incidentHeight_.load(); }

  HttpDeviceServices* GetDevice() const { return device_; }
  HTTPCommManager* GetManager() const { return manager_; }

 private:
  // Under maskMutex_: sends the next pending request someone still waits for, in its waiting clients' names.
  void StartNextMaskLocked();
  // A copy of text offered to the analysis queue for the calling thread's client.
  ImageProcessingCommandQueue::Outcome OfferForAnalysis(const std::string& text);
  // The public-address step of the service pass.
  void PushPublicAddress();

  // What the public-address queries report; shared with the queries, which may outlive the hub.
  struct PublicAddressReport {
    std::mutex mutex;
    std::string address;
  };

  HttpDeviceServices* device_;
  HTTPCommManager* manager_;
  pthread_mutex_t subscriberMutex_;
  pthread_mutex_t publicAddressMutex_;
  pthread_mutex_t incidentMutex_;
  pthread_mutex_t statusSendMutex_;
  pthread_mutex_t clipListMutex_;
  pthread_mutex_t maskMutex_;
  bool newIncident_ = false;
  std::atomic<int> incidentWidth_{-1};
  std::atomic<int> incidentHeight_{-1};
  EventManager* listening_ = nullptr;  // the event manager joined by Start
  bool consuming_ = false;
  HttpLiveImageAssembler live_;  // routing thread only
  std::string outstandingMask_;  // under maskMutex_
  int64_t outstandingSinceNs_ = 0;
  // A mask request waiting its turn (under maskMutex_): its text and the clients (addresses) that asked for it,
  // first first.
  struct PendingMask {
    std::string text;
    std::vector<std::string> askers;
  };
  std::deque<PendingMask> pendingMasks_;
  std::mutex snapshotMutex_;
  std::map<std::string, int64_t> askedSnapshots_;  // under snapshotMutex_: request text, when it was asked
  std::vector<HTTPSubscriber*> subscribers_;  // under subscriberMutex_, owned
  uint64_t renewals_ = 0;                     // under subscriberMutex_: subscriptions made and renewed
  pthread_mutex_t statusCacheMutex_;
  IXML_Node* statusNotification_ = nullptr;  // under statusCacheMutex_: "Status" with "TagList"
  std::string lastState_;                    // routing thread only
  std::string pendingIncidentType_;          // under incidentMutex_
  int pendingIncidentLane_ = -1;
  std::string pendingIncidentStart_;
  std::unique_ptr<HttpClipTracker> clips_;
  // Under publicAddressMutex_.
  std::string publicAddress_;  // the known one
  int publicCheckPeriodSec_ = -1;
  int64_t lastPublicCheckSec_ = 0;
  int64_t lastPublicPassSec_ = -1;  // the monotonic second of the last pass that looked
  std::string echoServiceIp_;
  int echoServicePort_ = 80;
  std::shared_ptr<PublicAddressReport> reported_ = std::make_shared<PublicAddressReport>();
};
