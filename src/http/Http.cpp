#include "http/Http.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/ImageProcessingCommandQueue.h"
#include "foundation/CXml.h"
#include "foundation/Env.h"
#include "foundation/IXML_Node.h"
#include "http/HTTPCommManager.h"
#include "http/HTTPConnection.h"
#include "http/HttpDeviceServices.h"
#include "http/HttpStatusRelay.h"
#include "messaging/SendVnxMessage.h"

namespace {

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
}

Http::~Http() {
  if (listening_) HttpStatusRelay::Global().Detach(this);
  if (consuming_) UnregisterVnxMessageConsumer(this);
  pthread_mutex_destroy(&maskMutex_);
  pthread_mutex_destroy(&clipListMutex_);
  pthread_mutex_destroy(&statusSendMutex_);
  pthread_mutex_destroy(&incidentMutex_);
  pthread_mutex_destroy(&publicAddressMutex_);
  pthread_mutex_destroy(&subscriberMutex_);
}

void Http::Start() {
  EventManager* events = device_ ? device_->GetEventManager() : nullptr;
  if (events != nullptr) {
    HttpStatusRelay::Global().Attach(events, this);
    listening_ = true;
  }
  for (const char* kind : {"LiveImage", "CurImage", "Config", "Mask", "Tuning"}) {
    if (RegisterVnxMessageConsumer(kind, this)) consuming_ = true;
  }
}

void Http::OnStatusUpdate(const std::vector<IXML_Node*>&) {}

void Http::OnSendNotification(const char*, IXML_Node*, int) {}

void Http::OnVnxMessage(const char* kind, const char* dest, IXML_Node* element) {
  if (element == nullptr) return;
  bool toHttp = dest != nullptr && strcmp(dest, "HTTP") == 0;
  bool noDest = dest == nullptr || *dest == '\0';
  if (strcmp(kind, "LiveImage") == 0) {
    if (toHttp) OnLiveImage(element);
  } else if (strcmp(kind, "CurImage") == 0) {
    // Only images asked for by HTTP: those of other requesters are theirs.
    if (toHttp) OnSnapshotImage(element);
  } else if (strcmp(kind, "Config") == 0 || strcmp(kind, "Mask") == 0) {
    if (element->GetChildByName("Lanes") != nullptr && (toHttp || noDest)) OnMaskUpdate(element, noDest);
  } else if (strcmp(kind, "Tuning") == 0) {
    if (toHttp || noDest) OnTuningUpdate(element, noDest);
  }
}

void Http::OnLiveImage(IXML_Node* liveImage) {
  std::string jpeg = live_.Take(liveImage);
  if (!jpeg.empty()) manager_->PushLiveImage(jpeg.data(), static_cast<int>(jpeg.size()));
}

void Http::OnSnapshotImage(IXML_Node* curImage) {
  IXML_Node* image = curImage->GetNbChilds() > 0 ? curImage->GetChild(0) : nullptr;
  std::string jpeg = DecodeBitsAttribute(image);
  if (jpeg.empty()) return;  // the waiting clients keep waiting for a usable image or their deadline
  manager_->PushSnapshot(jpeg.data(), static_cast<int>(jpeg.size()), image->GetAttributeInt("Reduction"));
}

void Http::OnMaskUpdate(IXML_Node* element, bool broadcast) {
  if (broadcast) return;  // subscribers' "maskupdate" comes with the subscriptions
  XmlText text(element->XmlToString());
  if (text.text == nullptr) return;
  pthread_mutex_lock(&maskMutex_);
  manager_->PushMaskReply(outstandingMask_, text.text);
  outstandingMask_.clear();
  StartNextMaskLocked();
  pthread_mutex_unlock(&maskMutex_);
}

void Http::OnTuningUpdate(IXML_Node* element, bool broadcast) {
  if (broadcast) return;
  XmlText text(element->XmlToString());
  if (text.text != nullptr) manager_->PushTuningReply(text.text);
}

bool Http::QueueForAnalysis(const std::string& text) {
  return device_ != nullptr && device_->GetCommandQueue().AppendCopy(text.c_str());
}

std::string Http::AnalysisRequest(const std::string& inner) {
  return "<VNX source=\"HTTP\" dest=\"" + (device_ ? device_->GetDeviceName() : std::string()) + "\" >" + inner +
         "</VNX>";
}

bool Http::RequestMask(HTTPConnection* connection, const std::string& text) {
  pthread_mutex_lock(&maskMutex_);
  connection->WaitForMask(text);
  bool ok = true;
  if (outstandingMask_.empty()) {
    ok = QueueForAnalysis(text);
    if (ok) {
      outstandingMask_ = text;
      outstandingSinceNs_ = Env::Clock().MonotonicNs();
    }
  } else if (outstandingMask_ != text) {
    bool known = false;
    for (const std::string& pending : pendingMasks_) known = known || pending == text;
    if (!known) pendingMasks_.push_back(text);
  }
  if (!ok) connection->StopWaiting();
  pthread_mutex_unlock(&maskMutex_);
  return ok;
}

void Http::StartNextMaskLocked() {
  while (!pendingMasks_.empty()) {
    std::string next = pendingMasks_.front();
    pendingMasks_.pop_front();
    if (!manager_->AnyWaitingForMask(next) || !QueueForAnalysis(next)) continue;
    outstandingMask_ = next;
    outstandingSinceNs_ = Env::Clock().MonotonicNs();
    return;
  }
}

bool Http::RequestTuning(HTTPConnection* connection) {
  connection->WaitForTuning();
  bool ok = QueueForAnalysis(AnalysisRequest("<ReqTuning />"));
  if (!ok) connection->StopWaiting();
  return ok;
}

bool Http::RequestSnapshot(HTTPConnection* connection, const std::string& text) {
  connection->WaitForSnapshot();
  bool ok = QueueForAnalysis(text);
  if (!ok) connection->StopWaiting();
  return ok;
}

void Http::ServicePass() {
  pthread_mutex_lock(&maskMutex_);
  if (!outstandingMask_.empty() && manager_ != nullptr) {
    int64_t limit = outstandingSinceNs_ + HTTPConnectionLimits().replyDeadlineNs;
    // A request nobody waits for any more, or whose answer did not come in time, gives way to the next.
    if (Env::Clock().MonotonicNs() >= limit || !manager_->AnyWaitingForMask(outstandingMask_)) {
      outstandingMask_.clear();
      StartNextMaskLocked();
    }
  }
  pthread_mutex_unlock(&maskMutex_);
  pthread_mutex_lock(&incidentMutex_);
  newIncident_ = false;
  pthread_mutex_unlock(&incidentMutex_);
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
