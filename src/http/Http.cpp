/*
 * Hub between the device and its HTTP clients: it turns device messages and status updates into
 * notifications for subscribers, and routes mask, tuning and snapshot answers to waiting
 * connections. Start registers for the messages, OnVnxMessage sorts them, and Post queues a
 * notification with the subscribers whose mode bits ask for it; their own threads do the sending.
 * ServicePass has to be called regularly, since it ends expired subscriptions, gives up stale mask
 * requests and follows the public address. Subscribers are unlinked under the subscriber mutex and
 * joined after it is released.
 */
#include "http/Http.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/ImageProcessingCommandQueue.h"
#include "foundation/CXml.h"
#include "foundation/Env.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogClientScope.h"
#include "foundation/LogEvent.h"
#include "http/DeliveryLatch.h"
#include "http/HTTPCommManager.h"
#include "http/HTTPSubscriber.h"
#include "http/HttpClipTracker.h"
#include "http/HTTPConnection.h"
#include "http/HttpDeviceServices.h"
#include "http/HttpMessageSendingService.h"
#include "http/HttpMsgToSend.h"
#include "http/HttpReplies.h"
#include "http/HttpService.h"
#include "messaging/SendVnxMessage.h"
#include "messaging/SlotSharing.h"

namespace {

// Owns a buffer from XmlToString for the length of a scope, so that early returns release it too.
struct XmlText {
  explicit XmlText(char* t) : text(t) {}
  ~XmlText() { DeleteXMLBuffer(text); }
  char* text;
};

}  // namespace

Http::Http(HttpDeviceServices* device, HTTPCommManager* manager) : device_(device), manager_(manager) {
  pthread_mutex_init(&subscriberMutex_, nullptr);
  pthread_mutex_init(&publicAddressMutex_, nullptr);
  pthread_mutex_init(&incidentMutex_, nullptr);
  pthread_mutex_init(&statusSendMutex_, nullptr);
  pthread_mutex_init(&clipListMutex_, nullptr);
  pthread_mutex_init(&maskMutex_, nullptr);
  pthread_mutex_init(&statusCacheMutex_, nullptr);
  clips_.reset(new HttpClipTracker(this, device));
}

Http::~Http() {
  // The sources of callbacks are unregistered before the state those callbacks use is taken down.
  if (listening_ != nullptr) listening_->RemoveListener(this);
  if (consuming_) UnregisterVnxMessageConsumer(this);
  clips_->Stop();
  // Every send thread is asked to stop first, so that the joins do not wait for each other's retry pauses.
  pthread_mutex_lock(&subscriberMutex_);
  // Swapped out under the mutex, so that the deletes below can wait for their threads without
  // holding it.
  std::vector<HTTPSubscriber*> left;
  left.swap(subscribers_);
  pthread_mutex_unlock(&subscriberMutex_);
  for (HTTPSubscriber* subscriber : left) subscriber->RequestStop();
  for (HTTPSubscriber* subscriber : left) delete subscriber;
  if (statusNotification_ != nullptr) {
    // The tags belong to their sources; any still linked must be detached, or deleting the tree
    // would take them along.
    IXML_Node* tags = statusNotification_->GetChildByName("TagList");
    if (tags) tags->RemoveChilds();
    DeleteXMLNode(statusNotification_);
  }
  clips_.reset();
  pthread_mutex_destroy(&statusCacheMutex_);
  pthread_mutex_destroy(&maskMutex_);
  pthread_mutex_destroy(&clipListMutex_);
  pthread_mutex_destroy(&statusSendMutex_);
  pthread_mutex_destroy(&incidentMutex_);
  pthread_mutex_destroy(&publicAddressMutex_);
  pthread_mutex_destroy(&subscriberMutex_);
}

void Http::Start() {
  listening_ = device_ ? device_->GetEventManager() : nullptr;
  if (listening_ != nullptr) listening_->AddListener(this);
  for (const char* kind : {"LiveImage", "CurImage", "Config", "Mask", "Tuning", "State", "Incident"}) {
    // One successful registration is enough to set consuming_, which the destructor reads to
    // decide whether to unregister.
    if (RegisterVnxMessageConsumer(kind, this)) consuming_ = true;
  }
  clips_->Start();
}

void Http::OnStatusUpdate(const std::vector<IXML_Node*>& tags) { SendStatusToSubscribers(tags); }

void Http::OnSendNotification(const char* path, IXML_Node* node, int mode) {
  // The count is read first to save the serialising when nobody is subscribed. Post locks again
  // and works on the list as it is by then.
  if (path == nullptr || node == nullptr || SubscriberCount() == 0) return;
  XmlText text(node->XmlToString());
  if (text.text != nullptr) Post(path, text.text, mode, 4, nullptr);
}

void Http::OnVnxMessage(const char* kind, const char* dest, IXML_Node* element) {
  if (element == nullptr) return;
  // For masks and tunings, the destination HTTP marks an answer to clients waiting here, and an
  // absent or empty one marks a broadcast to subscribers. A State is taken only as a broadcast, an
  // Incident whatever its destination.
  bool toHttp = dest != nullptr && strcmp(dest, "HTTP") == 0;
  bool noDest = dest == nullptr || *dest == '\0';
  if (strcmp(kind, "LiveImage") == 0) {
    if (toHttp) OnLiveImage(element);
  } else if (strcmp(kind, "CurImage") == 0) {
    // Any current image answers the waiting snapshot clients, except those asked for by the data push and ODS.
    bool theirs = dest != nullptr && (strcmp(dest, "ODS") == 0 || strcmp(dest, "DataPush") == 0);
    if (!theirs) OnSnapshotImage(element);
  } else if (strcmp(kind, "Config") == 0 || strcmp(kind, "Mask") == 0) {
    if (element->GetChildByName("Lanes") != nullptr && (toHttp || noDest)) {
      OnMaskUpdate(element, noDest);
      OnLanesUpdate(element->GetChildByName("Lanes"));
    }
  } else if (strcmp(kind, "Tuning") == 0) {
    if (toHttp || noDest) OnTuningUpdate(element, noDest);
  } else if (strcmp(kind, "State") == 0) {
    if (noDest) OnStateMessage(element);
  } else if (strcmp(kind, "Incident") == 0) {
    SendIncident(element);
  }
}

void Http::OnLanesUpdate(IXML_Node* /*lanes*/) {}

void Http::OnLiveImage(IXML_Node* liveImage) {
  std::string jpeg = live_.Take(liveImage);
  if (!jpeg.empty()) manager_->PushLiveImage(jpeg.data(), static_cast<int>(jpeg.size()));
}

void Http::OnSnapshotImage(IXML_Node* curImage) {
  {
    // Answered, usable or not: the next client asks again. Cleared before the push, so that a client that found
    // its request asked is already waiting when the image goes out.
    std::lock_guard<std::mutex> guard(snapshotMutex_);
    // The whole table goes, whatever text each entry was asked with, because one image answers all
    // waiting snapshot clients.
    askedSnapshots_.clear();
  }
  IXML_Node* image = curImage->GetNbChilds() > 0 ? curImage->GetChild(0) : nullptr;
  std::string jpeg = DecodeBitsAttribute(image);
  if (jpeg.empty()) return;  // the waiting clients keep waiting for a usable image or their deadline
  manager_->PushSnapshot(jpeg.data(), static_cast<int>(jpeg.size()), image->GetAttributeInt("Reduction"));
}

void Http::OnMaskUpdate(IXML_Node* element, bool broadcast) {
  XmlText text(element->XmlToString());
  if (text.text == nullptr) return;
  if (broadcast) {
    Post("maskupdate", text.text, kModeMask, 2, nullptr);
    return;
  }
  pthread_mutex_lock(&maskMutex_);
  // The answer is paired with outstandingMask_ and not by its content, which works only because
  // one mask request at most is outstanding. The text is then cleared to free the place before the
  // next request is started.
  manager_->PushMaskReply(outstandingMask_, text.text);
  outstandingMask_.clear();
  StartNextMaskLocked();
  pthread_mutex_unlock(&maskMutex_);
}

void Http::OnTuningUpdate(IXML_Node* element, bool broadcast) {
  XmlText text(element->XmlToString());
  if (text.text == nullptr) return;
  if (broadcast) {
    Post("tuningupdate", text.text, kModeTuning, 2, nullptr);
  } else {
    // No pairing is needed as for masks: tuning requests all carry the same text, so one answer
    // fits whoever waits.
    manager_->PushTuningReply(text.text);
  }
}

ImageProcessingCommandQueue::Outcome Http::OfferForAnalysis(const std::string& text) {
  if (device_ == nullptr) return ImageProcessingCommandQueue::Outcome::kRefused;
  // Offer is given a heap copy, terminator included, which is not released here.
  char* copy = new char[text.size() + 1];
  memcpy(copy, text.c_str(), text.size() + 1);
  return device_->GetCommandQueue().Offer(copy);
}

bool Http::QueueForAnalysis(const std::string& text, HTTPConnection* asker) {
  const ImageProcessingCommandQueue::Outcome outcome = OfferForAnalysis(text);
  // Busy and refused both come back as false; the mark on the connection keeps the two apart.
  if (outcome == ImageProcessingCommandQueue::Outcome::kBusy && asker != nullptr) asker->MarkAnalysisBusy();
  return outcome == ImageProcessingCommandQueue::Outcome::kQueued;
}

std::string Http::AnalysisRequest(const std::string& inner) {
  return "<VNX source=\"HTTP\" dest=\"" + (device_ ? device_->GetDeviceName() : std::string()) + "\" >" + inner +
         "</VNX>";
}

// Lets at most one mask request be with the analysis at a time. With A outstanding, another client
// asking for A simply waits for the same answer, while one asking for B is parked in pendingMasks_
// until A is answered or given up. The result is false only when the request was offered at once
// and not accepted; a parked request returns true and may still be refused later.
bool Http::RequestMask(HTTPConnection* connection, const std::string& text) {
  pthread_mutex_lock(&maskMutex_);
  // Marked as waiting before the request is queued, so that a quick answer finds the connection.
  // maskMutex_ holds OnMaskUpdate back until outstandingMask_ is set.
  connection->WaitForMask(text);
  bool ok = true;
  if (outstandingMask_.empty()) {
    ok = QueueForAnalysis(text, connection);
    if (ok) {
      outstandingMask_ = text;
      outstandingSinceNs_ = Env::Clock().MonotonicNs();
    }
  } else if (outstandingMask_ != text) {
    // Waits its turn in its asker's name: offered later for that client, whatever thread offers it.
    auto pending = std::find_if(pendingMasks_.begin(), pendingMasks_.end(),
                                [&text](const PendingMask& mask) { return mask.text == text; });
    if (pending == pendingMasks_.end()) pending = pendingMasks_.insert(pendingMasks_.end(), PendingMask{text, {}});
    const std::string& client = connection->GetClientIp();
    // Each client is kept once per text, so asking twice for B does not lead to two offers of B in
    // that client's name.
    if (std::find(pending->askers.begin(), pending->askers.end(), client) == pending->askers.end()) {
      pending->askers.push_back(client);
    }
  }
  if (!ok) connection->StopWaiting();
  pthread_mutex_unlock(&maskMutex_);
  return ok;
}

// Call with maskMutex_ held and outstandingMask_ empty. Works through the parked requests until
// one is queued. If X and Y asked for B and the offer for X is not accepted, X is answered at once
// and B is offered again for Y; if that is queued, B becomes outstanding and later texts stay
// parked. When nothing is accepted, the list ends empty.
void Http::StartNextMaskLocked() {
  while (!pendingMasks_.empty()) {
    // Moved out before the pop, because the loop below still needs its text and askers.
    const PendingMask next = std::move(pendingMasks_.front());
    pendingMasks_.pop_front();
    // Offered for each client still waiting for it, in the order they asked, counted in that client's share
    // (this thread routes another client's answer, or has none); a client the queue refuses hears so at once.
    for (const std::string& client : next.askers) {
      // A client that has stopped waiting is passed over, so no analysis is spent on an answer
      // without a reader.
      if (!manager_->AnyWaitingForMask(next.text, client)) continue;
      ImageProcessingCommandQueue::Outcome outcome;
      {
        const LogClientScope asker(client);
        outcome = OfferForAnalysis(next.text);
      }
      if (outcome == ImageProcessingCommandQueue::Outcome::kQueued) {
        outstandingMask_ = next.text;
        outstandingSinceNs_ = Env::Clock().MonotonicNs();
        return;
      }
      const bool busy = outcome == ImageProcessingCommandQueue::Outcome::kBusy;
      manager_->AnswerMaskWaiters(next.text, client, busy ? ReplyAnalysisBusy : ReplyNok);
    }
  }
}

// Each call queues a request of its own, without the sharing that masks and snapshots have.
// Waiting starts before the queueing so that the answer cannot be missed, and is undone when the
// request is not accepted.
bool Http::RequestTuning(HTTPConnection* connection) {
  connection->WaitForTuning();
  bool ok = QueueForAnalysis(AnalysisRequest("<ReqTuning />"), connection);
  if (!ok) connection->StopWaiting();
  return ok;
}

// Clients asking with the same text share one request while it is younger than the reply deadline:
// the first call queues it, a second one within that time only waits and returns true. An older
// entry counts as lost, and the image is asked for again.
bool Http::RequestSnapshot(HTTPConnection* connection, const std::string& text) {
  // Waiting before the look: an answer that clears the request after it is pushed to this client too.
  connection->WaitForSnapshot();
  const int64_t now = Env::Clock().MonotonicNs();
  std::unique_lock<std::mutex> guard(snapshotMutex_);
  auto asked = askedSnapshots_.find(text);
  if (asked != askedSnapshots_.end() && now - asked->second < HTTPConnectionLimits().replyDeadlineNs) return true;
  // Queued under the lock: nobody counts on a request the queue then refuses.
  bool ok = QueueForAnalysis(text, connection);
  if (ok) {
    askedSnapshots_[text] = now;
  } else {
    askedSnapshots_.erase(text);
    // Unlocked by hand so that the call into the connection runs without snapshotMutex_.
    guard.unlock();
    connection->StopWaiting();
  }
  return ok;
}

// Periodic upkeep. The incident mark is cleared at the end, so a mark set by MarkNewIncident or
// SendIncident lasts at most until the next pass is through.
void Http::ServicePass() {
  ExpireSubscribers();
  pthread_mutex_lock(&maskMutex_);
  if (!outstandingMask_.empty() && manager_ != nullptr) {
    // The time runs from the moment the request was queued; the time it spent parked in
    // pendingMasks_ is not charged to it.
    int64_t limit = outstandingSinceNs_ + HTTPConnectionLimits().replyDeadlineNs;
    // A request nobody waits for any more, or whose answer did not come in time, gives way to the next.
    if (Env::Clock().MonotonicNs() >= limit || !manager_->AnyWaitingForMask(outstandingMask_)) {
      outstandingMask_.clear();
      StartNextMaskLocked();
    }
  }
  pthread_mutex_unlock(&maskMutex_);
  PushPublicAddress();
  pthread_mutex_lock(&incidentMutex_);
  newIncident_ = false;
  pthread_mutex_unlock(&incidentMutex_);
}

// Does its work at most once per whole second, however often ServicePass runs. It picks up the
// address that an earlier check reported, announces it if it differs from the known one, and then
// decides whether the next check is due. The answer to a check started here is therefore seen in a
// later pass.
void Http::PushPublicAddress() {
  const int64_t now = Env::Clock().MonotonicNs() / 1000000000LL;
  pthread_mutex_lock(&publicAddressMutex_);
  if (now == lastPublicPassSec_) {
    pthread_mutex_unlock(&publicAddressMutex_);
    return;
  }
  lastPublicPassSec_ = now;
  std::string reported;
  {
    std::lock_guard<std::mutex> hold(reported_->mutex);
    reported = reported_->address;
  }
  if (reported != publicAddress_) {
    publicAddress_ = reported;
    printf("NEW PUBLIC IP ADDRESS : %s\n", publicAddress_.c_str());
    const std::string device = device_ != nullptr ? device_->GetDeviceName() : std::string();
    const std::string ip = device_ != nullptr ? device_->GetIpAddress() : std::string();
    std::string path = "ipaddress?entityid=" + device + "&local=" + ip;
    if (!publicAddress_.empty()) path += "&internet=" + publicAddress_;
    // Bit -1 passes the mode filter for every subscriber, and the null body makes the request a
    // GET.
    Post(path.c_str(), nullptr, -1, 4, nullptr);
  }
  bool check = false;
  if (publicCheckPeriodSec_ != -1) {
    // While no address is known the check is repeated every 10 seconds, otherwise at the
    // configured period. A period of -1 turns both off.
    const int64_t step = publicAddress_.empty() ? 10 : publicCheckPeriodSec_;
    // The check falls due one second after the step is complete, but its recorded time advances by
    // the step alone, so the rhythm holds. With step 10 and a last check at 100 it is due at 111
    // and recorded as 110, which makes the following one due at 121. With a period of 60 and a
    // last check at 100, the due seconds are 161 and 221.
    const bool due = publicAddress_.empty() ? now - lastPublicCheckSec_ >= 11 : now - lastPublicCheckSec_ > step;
    if (due) {
      check = true;
      // 0 means no check so far: the count starts at the present second, where stepping up from 0
      // would make a check due in pass after pass until it had caught up.
      lastPublicCheckSec_ = lastPublicCheckSec_ == 0 ? now : lastPublicCheckSec_ + step;
    }
  }
  pthread_mutex_unlock(&publicAddressMutex_);
  // Only after the unlock, because CheckPublicIP locks publicAddressMutex_ itself.
  if (check) {
    printf("CheckPublicIP\n");
    CheckPublicIP();
  }
}

void Http::CheckPublicIP() {
  HttpMsgToSendParams params;
  pthread_mutex_lock(&publicAddressMutex_);
  params.ip = echoServiceIp_;
  params.port = echoServicePort_;
  pthread_mutex_unlock(&publicAddressMutex_);
  if (params.ip.empty()) return;
  params.bindAddress = device_ != nullptr ? device_->GetIpAddress() : std::string();
  params.publicAddressMark = true;
  // The callback shares ownership of the report and does not refer to the hub, so an answer that
  // arrives after the hub is gone still has a place to be written.
  std::shared_ptr<PublicAddressReport> report = reported_;
  params.reportPublicAddress = [report](const std::string& address) {
    std::lock_guard<std::mutex> hold(report->mutex);
    report->address = address;
  };
  HttpMessageSendingService& sender = HttpDeviceWideSender();
  printf("<CheckPublicIP> http_msg_to_send.size()=%d\n", static_cast<int>(sender.Queued()));
  sender.Add(new HttpMsgToSend(params));
}

void Http::SetPublicAddressCheck(int periodSec, const std::string& serviceIp, int servicePort) {
  // Period, address and port change together under the mutex, so that CheckPublicIP cannot pair an
  // old address with a new port.
  pthread_mutex_lock(&publicAddressMutex_);
  publicCheckPeriodSec_ = periodSec;
  echoServiceIp_ = serviceIp;
  echoServicePort_ = servicePort;
  pthread_mutex_unlock(&publicAddressMutex_);
}

std::string Http::GetPublicAddress() {
  pthread_mutex_lock(&publicAddressMutex_);
  const std::string address = publicAddress_;
  pthread_mutex_unlock(&publicAddressMutex_);
  return address;
}

void Http::MarkNewIncident() {
  pthread_mutex_lock(&incidentMutex_);
  newIncident_ = true;
  pthread_mutex_unlock(&incidentMutex_);
}

bool Http::HasNewIncidentMark() {
  pthread_mutex_lock(&incidentMutex_);
  bool mark = newIncident_;
  pthread_mutex_unlock(&incidentMutex_);
  return mark;
}

namespace {

constexpr const char* kSubscriberSource = "Dir_Fwk_CommHTTP/Sources/http_subscriber";
constexpr const char* kServiceSource = "Dir_Fwk_CommHTTP/Sources/http";

// left is the number of subscriptions after the change, so callers update the list before they
// log.
void LogSubscriberChange(const char* source, int code, const HTTPSubscriber& subscriber, size_t left) {
  LogEvent(source, 1, "system", -1, "SubscriptionManager", LogTypeEvent, code,
           "IPAddress=%s PortNumber=%d CurrentSubscribers=%d", subscriber.ipAddress.c_str(), subscriber.port,
           static_cast<int>(left));
}

// The subscriptions of the list that client asked for.
int HeldBy(const std::vector<SlotHolder>& holders, const std::string& client) {
  int held = 0;
  for (const SlotHolder& holder : holders) held += holder.address == client ? 1 : 0;
  return held;
}

// Stops every removed subscriber, then joins them, outside the subscriber mutex.
void EndSubscribers(std::vector<HTTPSubscriber*>& removed) {
  // The subscribers must already be off the list, so that no other thread can reach them through
  // it. Each delete waits for a send thread; under the subscriber mutex that wait would hold up
  // every Post.
  for (HTTPSubscriber* subscriber : removed) subscriber->RequestStop();
  for (HTTPSubscriber* subscriber : removed) delete subscriber;
  removed.clear();
}

}  // namespace

// Returns 0 for a renewal, 1 for a new subscription and -1 for a refusal; the record leaves the
// caller's pointer only with 1. The mutex is held from the search to the insertion, so the list
// cannot change between choosing who makes room and removing that entry.
int Http::AddSubscriber(std::unique_ptr<HTTPSubscriber>& record) {
  pthread_mutex_lock(&subscriberMutex_);
  for (HTTPSubscriber* subscriber : subscribers_) {
    // A record without a port renews the first subscription found for its address, whatever port
    // that one has. The reverse does not hold: a record naming port 8080 does not match one stored
    // with -1 and becomes a second subscription.
    if (subscriber->ipAddress == record->ipAddress && (record->port == -1 || subscriber->port == record->port)) {
      // A renewal restarts the lifetime and takes over the credentials. The mode, the timeout and
      // the requests already queued stay as they were.
      subscriber->startNs = Env::Clock().MonotonicNs();
      subscriber->renewed = ++renewals_;
      subscriber->user = record->user;
      subscriber->pass = record->pass;
      subscriber->ftpPort = record->ftpPort;
      subscriber->ftpUser = record->ftpUser;
      subscriber->ftpPass = record->ftpPass;
      pthread_mutex_unlock(&subscriberMutex_);
      return 0;
    }
  }
  // Full: a client holding at least two more than the asker makes room, its least recently renewed one going.
  size_t giving = SlotSharing::kNone;
  std::vector<SlotHolder> holders;
  if (subscribers_.size() >= kMaxSubscribers) {
    holders.reserve(subscribers_.size());
    for (const HTTPSubscriber* subscriber : subscribers_) {
      // holders has the same order as subscribers_, so the index chosen from it can be used on the
      // list below. The renewal count serves as the age, since start times may be equal.
      holders.push_back(SlotHolder{subscriber->LogClient(), true, true, static_cast<int64_t>(subscriber->renewed)});
    }
    giving = SlotSharing::ChooseRoomMaker(holders, record->LogClient());
    if (giving == SlotSharing::kNone) {
      const int own = HeldBy(holders, record->LogClient());
      pthread_mutex_unlock(&subscriberMutex_);
      LogEvent(kSubscriberSource, 1, "system", -1, "SubscriptionManager", LogTypeError, 6002,
               "IPAddress=%s PortNumber=%d refused: CurrentSubscribers=%d, at most %d, %d of them asked by %s, and no "
               "other client holds two more",
               record->ipAddress.c_str(), record->port, static_cast<int>(holders.size()),
               static_cast<int>(kMaxSubscribers), own, record->LogClient().c_str());
      return -1;
    }
  }
  // A longer lifetime is shortened to the limit, and the subscription is still accepted.
  if (record->timeout > kMaxSubscriptionSec) record->timeout = kMaxSubscriptionSec;
  if (device_ != nullptr) {
    // The lambda keeps the bare device pointer and not the hub, so the device has to stay valid
    // for as long as the subscriber can be asked to queue.
    HttpDeviceServices* device = device_;
    record->SetQueueLimit([device] { return device->GetNotificationQueueMax(); });
    record->SetBindAddress(device_->GetIpAddress());
  }
  // Started before anyone is displaced, so that a failure here leaves the existing subscriptions
  // untouched.
  if (!record->StartThread()) {
    pthread_mutex_unlock(&subscriberMutex_);
    LogEvent(kSubscriberSource, 1, "system", -1, "SubscriptionManager", LogTypeError, 6002,
             "IPAddress=%s PortNumber=%d refused: no send thread", record->ipAddress.c_str(), record->port);
    return -1;
  }
  std::vector<HTTPSubscriber*> displaced;
  if (giving != SlotSharing::kNone) {
    HTTPSubscriber* gone = subscribers_[giving];
    subscribers_.erase(subscribers_.begin() + static_cast<std::ptrdiff_t>(giving));
    displaced.push_back(gone);
    // What happens to a client's subscription is that client's line, whatever the asker has spent.
    const LogClientScope client(gone->LogClient());
    LogEvent(kSubscriberSource, 1, "system", -1, "SubscriptionManager", LogTypeEvent, 6003,
             "Every subscription taken: IPAddress=%s PortNumber=%d (one of %d asked by %s) removed to make room for "
             "one asked by %s",
             gone->ipAddress.c_str(), gone->port, HeldBy(holders, gone->LogClient()), gone->LogClient().c_str(),
             record->LogClient().c_str());
  }
  // From here the list owns the subscriber; it ends through EndSubscribers or the hub's
  // destructor.
  HTTPSubscriber* added = record.release();
  added->renewed = ++renewals_;
  subscribers_.push_back(added);
  LogSubscriberChange(kSubscriberSource, 6002, *added, subscribers_.size());
  pthread_mutex_unlock(&subscriberMutex_);
  EndSubscribers(displaced);
  return 1;
}

// Returns copies, which stay valid when a subscriber is removed after the unlock.
std::vector<Http::SubscriptionHeld> Http::Subscriptions() {
  std::vector<SubscriptionHeld> held;
  pthread_mutex_lock(&subscriberMutex_);
  for (const HTTPSubscriber* subscriber : subscribers_) {
    held.push_back({subscriber->ipAddress, subscriber->port, subscriber->LogClient(), subscriber->startNs,
                    subscriber->timeout});
  }
  pthread_mutex_unlock(&subscriberMutex_);
  return held;
}

bool Http::HasSubscriber(const std::string& ip, int port) {
  pthread_mutex_lock(&subscriberMutex_);
  bool found = false;
  for (HTTPSubscriber* subscriber : subscribers_) found = found || subscriber->Matches(ip, port);
  pthread_mutex_unlock(&subscriberMutex_);
  return found;
}

// Removes every subscription that Matches accepts, so one call can end several. Returns false when
// there was none.
bool Http::RemoveSubscriber(const std::string& ip, int port) {
  std::vector<HTTPSubscriber*> removed;
  pthread_mutex_lock(&subscriberMutex_);
  for (auto it = subscribers_.begin(); it != subscribers_.end();) {
    if (!(*it)->Matches(ip, port)) {
      ++it;
      continue;
    }
    removed.push_back(*it);
    it = subscribers_.erase(it);
    LogSubscriberChange(kSubscriberSource, 6003, *removed.back(), subscribers_.size());
  }
  pthread_mutex_unlock(&subscriberMutex_);
  bool any = !removed.empty();
  EndSubscribers(removed);
  return any;
}

void Http::ExpireSubscribers() {
  std::vector<HTTPSubscriber*> expired;
  int64_t now = Env::Clock().MonotonicNs();
  pthread_mutex_lock(&subscriberMutex_);
  for (auto it = subscribers_.begin(); it != subscribers_.end();) {
    HTTPSubscriber* subscriber = *it;
    // Both times are cut to whole seconds before the subtraction. A subscription started at 10.9 s
    // with a timeout of 60 counts 60 seconds at 70.0 s and stays; it goes in the first pass from
    // 71.0 s on.
    int64_t seconds = now / 1000000000LL - subscriber->startNs / 1000000000LL;
    if (seconds <= subscriber->timeout) {
      ++it;
      continue;
    }
    expired.push_back(subscriber);
    it = subscribers_.erase(it);
    LogSubscriberChange(kServiceSource, 6004, *subscriber, subscribers_.size());
  }
  pthread_mutex_unlock(&subscriberMutex_);
  EndSubscribers(expired);
}

// The caller receives the tree, or null when the outer nodes cannot be made. Passwords are left
// out, and the port is shown as stored, -1 when the subscription named none.
IXML_Node* Http::ListSubscribersXml() {
  IXML_Node* list = CreateXMLNode("SubscriptionList", nullptr);
  IXML_Node* all = CreateXMLNode("Subscribers", nullptr);
  if (list == nullptr || all == nullptr) {
    DeleteXMLNode(list);
    DeleteXMLNode(all);
    return nullptr;
  }
  int64_t now = Env::Clock().MonotonicNs() / 1000000000LL;
  pthread_mutex_lock(&subscriberMutex_);
  for (HTTPSubscriber* subscriber : subscribers_) {
    IXML_Node* entry = CreateXMLNode("Subscriber", nullptr);
    auto add = [&](const char* name, const std::string& text) { entry->AddChild(CreateXMLNode(name, text.c_str())); };
    add("IPAddress", subscriber->ipAddress);
    add("HttpPort", std::to_string(subscriber->port));
    add("HttpUser", subscriber->user);
    add("FtpPort", std::to_string(subscriber->ftpPort));
    add("FtpUser", subscriber->ftpUser);
    // A start at 100, a timeout of 60 and a present time of 130 give 30. The value reaches 0 in
    // the last second and can be negative until the next ServicePass removes the entry.
    add("RemainingSec", std::to_string(subscriber->startNs / 1000000000LL + subscriber->timeout - now));
    add("mode", subscriber->modeText);
    all->AddChild(entry);
  }
  pthread_mutex_unlock(&subscriberMutex_);
  list->AddChild(all);
  return list;
}

bool Http::HasFailingSubscriber() {
  pthread_mutex_lock(&subscriberMutex_);
  bool failing = false;
  for (HTTPSubscriber* subscriber : subscribers_) failing = failing || subscriber->IsFailing();
  pthread_mutex_unlock(&subscriberMutex_);
  return failing;
}

// Copies the targets out, so that the caller can use them without the subscriber mutex. A
// subscription without an FTP user is no target; the last field tells whether it asked for video
// clips.
std::vector<FtpTarget> Http::FtpTargets() {
  std::vector<FtpTarget> targets;
  pthread_mutex_lock(&subscriberMutex_);
  for (HTTPSubscriber* subscriber : subscribers_) {
    if (subscriber->ftpUser.empty()) continue;
    targets.push_back({subscriber->ipAddress, subscriber->port, subscriber->ftpPort, subscriber->ftpUser,
                       subscriber->ftpPass, subscriber->HasMode(kModeVideoClip)});
  }
  pthread_mutex_unlock(&subscriberMutex_);
  return targets;
}

// Mode bits are not consulted: the request goes to each subscription that Matches accepts, as a
// POST with a body and as a GET without one.
void Http::PostToSubscriber(const std::string& ip, int port, const char* path, const char* body) {
  pthread_mutex_lock(&subscriberMutex_);
  for (HTTPSubscriber* subscriber : subscribers_) {
    if (!subscriber->Matches(ip, port)) continue;
    if (body != nullptr) {
      subscriber->Send(path, body, nullptr, 2);
    } else {
      subscriber->SendGet(path, nullptr, 2);
    }
  }
  pthread_mutex_unlock(&subscriberMutex_);
}

// Looks at the queues every 5 ms until they are empty or maxNs has passed, with the mutex released
// between looks so that other threads can go on. With maxNs 0 it looks once and returns. New
// requests queued meanwhile prolong the wait, but not beyond the limit.
void Http::LetNotificationsLeave(int64_t maxNs) {
  const int64_t until = Env::KernelClock().MonotonicNs() + maxNs;
  for (;;) {
    size_t queued = 0;
    pthread_mutex_lock(&subscriberMutex_);
    for (HTTPSubscriber* subscriber : subscribers_) queued += subscriber->QueuedRequests();
    pthread_mutex_unlock(&subscriberMutex_);
    if (queued == 0 || Env::KernelClock().MonotonicNs() >= until) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

size_t Http::SubscriberCount() {
  pthread_mutex_lock(&subscriberMutex_);
  size_t count = subscribers_.size();
  pthread_mutex_unlock(&subscriberMutex_);
  return count;
}

// A negative bit reaches every subscriber, any other only those with that mode bit. The mutex
// keeps subscribers from being deleted during the loop, and is held briefly because Send and
// SendGet only queue. All the requests share the one latch.
void Http::Post(const char* path, const char* body, int bit, int verbosity,
                const std::shared_ptr<DeliveryLatch>& latch) {
  pthread_mutex_lock(&subscriberMutex_);
  for (HTTPSubscriber* subscriber : subscribers_) {
    if (bit >= 0 && !subscriber->HasMode(bit)) continue;
    if (body != nullptr) {
      subscriber->Send(path, body, latch, verbosity);
    } else {
      subscriber->SendGet(path, latch, verbosity);
    }
  }
  pthread_mutex_unlock(&subscriberMutex_);
}

void Http::SendStatusToSubscribers(const std::vector<IXML_Node*>& tags) {
  // Held until Post is done, so that two updates from different threads are queued in the order
  // they were serialised. statusCacheMutex_ covers only the shared tree.
  pthread_mutex_lock(&statusSendMutex_);
  if (SubscriberCount() == 0) {
    pthread_mutex_unlock(&statusSendMutex_);
    return;
  }
  char* text = nullptr;
  pthread_mutex_lock(&statusCacheMutex_);
  // The frame is built once and kept; each call fills and empties only its TagList.
  if (statusNotification_ == nullptr) {
    statusNotification_ = CreateXMLNode("Status", nullptr);
    if (statusNotification_ != nullptr) statusNotification_->AddChild(CreateXMLNode("TagList", nullptr));
  }
  IXML_Node* list = statusNotification_ ? statusNotification_->GetChildByName("TagList") : nullptr;
  if (list != nullptr) {
    // The tags stay their sources': linked for the serialisation only.
    for (IXML_Node* tag : tags) list->AddChild(tag);
    text = statusNotification_->XmlToString();
    // Has to come before the return: the cached tree outlives this call and would otherwise keep
    // pointers to tags it does not own.
    list->RemoveChilds();
  }
  pthread_mutex_unlock(&statusCacheMutex_);
  if (text != nullptr) Post("status", text, kModeStatus, 4, nullptr);
  DeleteXMLBuffer(text);
  pthread_mutex_unlock(&statusSendMutex_);
}

void Http::SendInfoToSubscribers() {
  if (device_ == nullptr || SubscriberCount() == 0) return;
  IXML_Node* info = device_->BuildInfoXml();
  if (info == nullptr) return;
  XmlText text(info->XmlToString());
  DeleteXMLNode(info);
  if (text.text != nullptr) Post("info", text.text, kModeInfo, 4, nullptr);
}

// With wait set, the call blocks until the awaited requests are settled or the limit given to Wait
// is reached. No mutex of the hub is held during that wait.
void Http::SendConfigToSubscribers(IXML_Node* config, bool wait) {
  if (config == nullptr) return;
  XmlText text(config->XmlToString());
  if (text.text == nullptr) return;
  std::shared_ptr<DeliveryLatch> latch;
  if (wait) {
    // Only the subscribers that get the update are awaited.
    pthread_mutex_lock(&subscriberMutex_);
    // If two of three subscribers want configurations, the latch starts at 2. A dropped request
    // counts down as well, so a subscription that ends does not keep the caller waiting for its
    // delivery.
    int awaited = 0;
    for (HTTPSubscriber* subscriber : subscribers_) awaited += subscriber->HasMode(kModeConfig) ? 1 : 0;
    pthread_mutex_unlock(&subscriberMutex_);
    latch = std::make_shared<DeliveryLatch>(awaited);
  }
  Post("configupdate", text.text, kModeConfig, 2, latch);
  if (latch) latch->Wait(5000);
}

void Http::OnStateMessage(IXML_Node* state) {
  const char* individual = state->GetAttributeStringRef("enableIndividualMeasure");
  // Handled before the comparison below, so that a message repeating the last state still sets the
  // threshold. Without the attribute the threshold is left alone; 0 sets 31 and any other number
  // 8.
  if (individual != nullptr && device_ != nullptr) {
    device_->SetNandThreshold(state->GetAttributeInt("enableIndividualMeasure") != 0 ? 8 : 31);
  }
  const char* value = state->GetAttributeStringRef("value");
  std::string current = value ? value : "";
  // Info goes out only on a change: from an empty last state, the values A, A, B lead to two
  // sends. A missing value counts as an empty text.
  if (current == lastState_) return;
  lastState_ = current;
  SendInfoToSubscribers();
}

namespace {

// "YYYY-MM-DDThh:mm:ss.mmmZ" of a 17-digit compact stamp; empty for anything else.
std::string StampText(const char* stamp) {
  // Length and digits are checked, the calendar is not: 12345678901234567 becomes
  // 1234-56-78T90:12:34.567Z.
  if (stamp == nullptr || strlen(stamp) != 17) return std::string();
  for (int i = 0; i < 17; ++i) {
    if (stamp[i] < '0' || stamp[i] > '9') return std::string();
  }
  char text[32];
  snprintf(text, sizeof(text), "%.4s-%.2s-%.2sT%.2s:%.2s:%.2s.%.3sZ", stamp, stamp + 4, stamp + 6, stamp + 8,
           stamp + 10, stamp + 12, stamp + 14);
  return text;
}

std::string ChildText(IXML_Node* element, const char* name) {
  // A missing child and a child without text both give an empty string, so callers cannot tell
  // them apart.
  IXML_Node* child = element->GetChildByName(name);
  char* text = child ? child->GetText() : nullptr;
  std::string result = text ? text : "";
  DeleteXMLBuffer(text);
  return result;
}

}  // namespace

// Every event other than begin, a missing one included, is treated as an end. The device turns the
// message into the XML to post and may return null, in which case nothing is posted.
void Http::SendIncident(IXML_Node* incident) {
  if (device_ == nullptr) return;
  const char* event = incident->GetAttributeStringRef("Event");
  const char* typeText = incident->GetAttributeStringRef("type");
  std::string type = typeText ? typeText : "";
  int lane = incident->GetAttributeInt("LaneId");
  bool begin = event != nullptr && strcmp(event, "begin") == 0;
  ConsolePrint(__FILE__, "SendIncident %s laneId=%d type=%s\n", begin ? "Begin" : "End", lane, type.c_str());
  if (begin) {
    // While a clip records, the incident carries its name; otherwise it waits as the pending incident for the
    // next clip.
    std::string clip = clips_->CurrentClipName();
    if (clip.empty()) {
      pthread_mutex_lock(&incidentMutex_);
      // There is room for one pending incident: a later begin without a clip overwrites the
      // earlier one. The type is cut to 31 characters, and the start is empty when the stamp is
      // not 17 digits.
      pendingIncidentType_ = type.substr(0, 31);
      pendingIncidentLane_ = lane;
      pendingIncidentStart_ = StampText(incident->GetAttributeStringRef("timestampStart"));
      newIncident_ = true;
      pthread_mutex_unlock(&incidentMutex_);
    }
    IXML_Node* xml = device_->StartIncident(incident, clip);
    // A user alarm without clip is posted with its clip.
    if (xml != nullptr && (type != "USER" || !clip.empty())) {
      // This inner scope releases the text before the tree it came from is deleted.
      XmlText text(xml->XmlToString());
      if (text.text != nullptr) {
        Post("startincident", text.text, kModeIncident, 2, nullptr);
        ConsolePrint(__FILE__, "---> [%s][%s]\n", "startincident", text.text);
      }
    }
    DeleteXMLNode(xml);
    return;
  }
  IXML_Node* xml = device_->StopIncident(incident);
  if (xml == nullptr) return;
  // A user alarm whose begin was never posted (no sequence name) ends silently too.
  bool silent = ChildText(xml, "IncType") == "User" && xml->GetChildByName("SeqName") == nullptr;
  if (!silent) {
    XmlText text(xml->XmlToString());
    if (text.text != nullptr) {
      Post("stopincident", text.text, kModeIncident, 2, nullptr);
      ConsolePrint(__FILE__, "---> [%s][%s]\n", "stopincident", text.text);
    }
  }
  DeleteXMLNode(xml);
}

// Returns a copy made under the mutex, since the text may be cleared or replaced as soon as it is
// released.
std::string Http::GetPendingIncidentType() {
  pthread_mutex_lock(&incidentMutex_);
  std::string type = pendingIncidentType_;
  pthread_mutex_unlock(&incidentMutex_);
  return type;
}

// Reads the lane and clears the incident in one locked step, so that two callers cannot both take
// it. Type and start time are lost here; a caller that needs the type has to ask
// GetPendingIncidentType first. After a clear the result is -1 until a new incident is stored.
int Http::TakePendingIncident() {
  pthread_mutex_lock(&incidentMutex_);
  int lane = pendingIncidentLane_;
  pendingIncidentType_.clear();
  pendingIncidentLane_ = -1;
  pendingIncidentStart_.clear();
  pthread_mutex_unlock(&incidentMutex_);
  return lane;
}

// Drops the pending incident without handing anything on. newIncident_ keeps its value and is left
// to ServicePass.
void Http::ClearPendingIncident() {
  pthread_mutex_lock(&incidentMutex_);
  pendingIncidentType_.clear();
  pendingIncidentLane_ = -1;
  pendingIncidentStart_.clear();
  pthread_mutex_unlock(&incidentMutex_);
}
