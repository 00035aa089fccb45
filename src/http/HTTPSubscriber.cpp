/*
 * Delivers notifications to one subscriber, in order, on a thread of its own. Send and SendGet
 * pass through Queue, which makes room and wakes SendLoop; the loop sends the first request
 * without holding the lock and removes it only once delivered, otherwise trying again after a
 * second. queueMutex_ guards the queue, its byte count, the stop flag and the in-flight mark. To
 * end, RequestStop comes first and Join after it, as in the destructor.
 */
#include "http/HTTPSubscriber.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "foundation/Env.h"
#include "foundation/LogEvent.h"
#include "http/DeliveryLatch.h"
#include "http/HttpQueryString.h"

namespace {

constexpr const char* kSourceFile = "Dir_Fwk_CommHTTP/Sources/http_subscriber";
constexpr int64_t kSecondNs = 1000000000LL;

struct ModeWord {
  const char* word;
  unsigned bit;
};

// Compared in this order: "INDIVIDUALMEASURE" before "MEASURE".
const ModeWord kModeWords[] = {
    {"INFO", 0x1},   {"STATUS", 0x2}, {"INCIDENT", 0x4}, {"INDIVIDUALMEASURE", 0x10}, {"MEASURE", 0x8},
    {"CONFIG", 0x20}, {"TUNING", 0x40}, {"MASK", 0x80},   {"VIDEOCLIP", 0x100},        {"BACKUP", 0x200},
};

// Queue sets waitForResponse for these paths alone.
const char* const kAckPaths[] = {"measure",        "individualmeasure", "startincident",   "stopincident",
                                 "startvideoclip", "stopvideoclip",     "deletevideoclip", "videocliptransferred"};

// Gives at least one part and keeps empty ones: "a;;b" becomes "a", "" and "b". The separator must
// not be empty, or start would never advance and the loop would not end.
std::vector<std::string> SplitOn(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + separator.size();
  }
}

}  // namespace

bool IsAckPath(const char* path) {
  for (const char* ack : kAckPaths) {
    if (strcmp(path, ack) == 0) return true;
  }
  return false;
}

// Deadlines here come from the monotonic clock, so the condition has to use the same clock.
HTTPSubscriber::HTTPSubscriber() : startNs(Env::Clock().MonotonicNs()) {
  pthread_mutex_init(&queueMutex_, nullptr);
  Env::InitMonotonicCond(&queueCond_);
}

// The thread has to be gone before the requests are deleted and the mutex destroyed, since
// SendLoop uses both.
HTTPSubscriber::~HTTPSubscriber() {
  RequestStop();
  Join();
  pthread_mutex_lock(&queueMutex_);
  std::deque<HttpMsgToSend*> left;
  left.swap(queue_);
  pthread_mutex_unlock(&queueMutex_);
  for (HttpMsgToSend* request : left) delete request;
  pthread_cond_destroy(&queueCond_);
  pthread_mutex_destroy(&queueMutex_);
}

// Bits are only added, never cleared. "%22INFO;STATUS%22" splits into "", "INFO;STATUS" and "",
// which sets 0x1 and 0x2. Unknown words are passed over, and the result is 1 in any case.
int HTTPSubscriber::ParseMode() {
  if (modeText.empty()) {
    // No text means every mode: the ten bits of kModeWords add up to 0x3ff.
    modeBits |= 0x3ff;
    ConsolePrint(__FILE__, "%s - Setting all bits. this->_bitMode=>%d\n", "ParseMode", modeBits);
    return 1;
  }
  for (const std::string& piece : SplitOn(modeText, "%22")) {
    for (const std::string& part : SplitOn(piece, ";")) {
      std::string word = part;
      size_t percent = part.find('%');
      // An escape in front is cut off with its two digits, so "%20INFO" gives "INFO"; one further
      // on ends the word, so "INFO%20" does too.
      if (percent == 0) {
        word = part.size() > 3 ? part.substr(3) : std::string();
      } else if (percent != std::string::npos) {
        word = part.substr(0, percent);
      }
      for (const ModeWord& mode : kModeWords) {
        if (word == mode.word) {
          modeBits |= mode.bit;
          ConsolePrint(__FILE__, "%s - Enabling %s\n", "ParseMode", mode.word);
          break;
        }
      }
    }
  }
  return 1;
}

// Port -1 stands for any port at this address.
bool HTTPSubscriber::Matches(const std::string& address, int otherPort) const {
  return ipAddress == address && (otherPort == -1 || otherPort == port);
}

void HTTPSubscriber::Send(const char* path, const char* body, std::shared_ptr<DeliveryLatch> latch, int verbosity) {
  // A null body becomes an empty one, because Queue takes null as the sign for a request without a
  // body.
  Queue(path, body ? body : "", std::move(latch), verbosity);
}

void HTTPSubscriber::SendGet(const char* path, std::shared_ptr<DeliveryLatch> latch, int verbosity) {
  Queue(path, nullptr, std::move(latch), verbosity);
}

void HTTPSubscriber::Queue(const char* path, const char* body, std::shared_ptr<DeliveryLatch> latch,
                           int verbosity) {
  HttpMsgToSendParams params;
  params.ip = ipAddress;
  params.port = RequestPort();
  params.user = user;
  params.password = pass;
  params.path = path;
  params.hasBody = body != nullptr;
  if (body) params.body = body;
  params.bindAddress = bindAddress_;
  HttpMsgToSend* request = new HttpMsgToSend(params);
  request->waitForResponse = IsAckPath(path);
  request->SetLatch(std::move(latch));
  // Fixed before the request is queued: once the mutex is released, SendLoop may deliver and
  // delete it, so the log line at the end must not touch it.
  const char* wait = request->waitForResponse ? "true" : "false";
  std::string eventName = "Notify to " + ipAddress;

  std::vector<HttpMsgToSend*> dropped;
  size_t count = 0;
  size_t bytes = 0;
  pthread_mutex_lock(&queueMutex_);
  // After a stop the loop sends nothing more, so the request is deleted here instead of being
  // queued.
  if (stop_) {
    pthread_mutex_unlock(&queueMutex_);
    delete request;
    return;
  }
  // Noted before room is made, so the log shows how full the queue was.
  count = queue_.size();
  bytes = queuedBytes_;
  int limit = queueLimit_();
  // With a limit of 0 the size test below would hold even for an empty queue.
  if (limit < 1) limit = 1;
  // Full in requests or in bytes: the oldest go (never the one being sent) until the new one fits.
  while (queue_.size() >= static_cast<size_t>(limit) || queuedBytes_ + request->Bytes() > kMaxQueuedBytes) {
    HttpMsgToSend* oldest = TakeOldestIdle(queue_, inFlight_);
    // Only the request being sent is left, or nothing; the new one is then queued even though it
    // exceeds a limit.
    if (oldest == nullptr) break;
    queuedBytes_ -= oldest->Bytes();
    dropped.push_back(oldest);
  }
  queue_.push_back(request);
  queuedBytes_ += request->Bytes();
  pthread_cond_broadcast(&queueCond_);
  pthread_mutex_unlock(&queueMutex_);

  const LogClientScope client(LogClient());
  // Logging and deleting wait until the mutex is free, so they do not hold up the sender.
  for (HttpMsgToSend* oldest : dropped) {
    LogEventWithName(kSourceFile, 1, "system", -1, "VexoHTTP", LogTypeError, eventName.c_str(),
                     "Sending http://%s:%d/%s queue full max[%d] size[%d] bytes[%zu]: dropped the oldest request "
                     "http://%s:%d/%s",
                     ipAddress.c_str(), port, path, limit, static_cast<int>(count), bytes, oldest->Params().ip.c_str(),
                     oldest->Params().port, oldest->Params().path.c_str());
    delete oldest;
  }
  LogEventWithName(kSourceFile, verbosity, "system", -1, "VexoHTTP", LogTypeEvent, eventName.c_str(),
                   body ? "Sending http://%s:%d/%s waitForResponse[%s]" : "Sending http://%s:%d/%s  waitForResponse[%s]",
                   ipAddress.c_str(), port, path, wait);
}

// Clearing both flags allows a start after a stop. An earlier thread must have been joined first,
// since assigning to a joinable std::thread ends the process.
bool HTTPSubscriber::StartThread() {
  pthread_mutex_lock(&queueMutex_);
  stop_ = false;
  cancel_ = false;
  pthread_mutex_unlock(&queueMutex_);
  try {
    thread_ = std::thread([this] { SendLoop(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

// Returns without waiting. cancel_ is the flag a running Send was given, and the broadcast ends
// both waits in SendLoop.
void HTTPSubscriber::RequestStop() {
  pthread_mutex_lock(&queueMutex_);
  stop_ = true;
  cancel_ = true;
  pthread_cond_broadcast(&queueCond_);
  pthread_mutex_unlock(&queueMutex_);
}

void HTTPSubscriber::Join() {
  if (thread_.joinable()) thread_.join();
}

// Includes the request being sent, which stays in the queue until it is delivered.
size_t HTTPSubscriber::QueuedRequests() {
  pthread_mutex_lock(&queueMutex_);
  size_t count = queue_.size();
  pthread_mutex_unlock(&queueMutex_);
  return count;
}

// The mutex is held whenever the loop condition is tested; it is released for sending, logging,
// deleting and while waiting.
void HTTPSubscriber::SendLoop() {
  const LogClientScope client(LogClient());
  pthread_mutex_lock(&queueMutex_);
  while (!stop_) {
    if (queue_.empty()) {
      Env::Clock().WaitUntil(&queueCond_, &queueMutex_, Env::Clock().MonotonicNs() + kSecondNs);
      continue;
    }
    HttpMsgToSend* request = queue_.front();
    // Marks the request before the lock is released, so that Queue does not drop and delete it
    // during the send.
    inFlight_ = request;
    pthread_mutex_unlock(&queueMutex_);

    // The request stays first in the queue while it is tried, so the order per subscriber is kept.
    attempts_ = ++request->tries;
    bool delivered = request->Send(HttpSendLimits(), &cancel_);
    failing_ = !delivered;
    if (!delivered) {
      std::string eventName = "Notify to " + request->Params().ip;
      LogEventWithName(kSourceFile, 4, "system", -1, "VexoHTTP", LogTypeError, eventName.c_str(),
                       "Failed sending http://%s:%d/%s", request->Params().ip.c_str(), request->Params().port,
                       request->Params().path.c_str());
    }

    pthread_mutex_lock(&queueMutex_);
    inFlight_ = nullptr;
    if (delivered) {
      attempts_ = 0;
      // The first entry is still this request: Queue only appends, and it spares the one in
      // flight.
      queue_.pop_front();
      queuedBytes_ -= request->Bytes();
      request->Finish();
      pthread_mutex_unlock(&queueMutex_);
      delete request;
      pthread_mutex_lock(&queueMutex_);
    } else if (!stop_) {
      // The retry pause ends at once on a stop.
      int64_t retryAt = Env::Clock().MonotonicNs() + kSecondNs;
      // A newly queued request also wakes this wait, so it goes on to the same deadline. inFlight_
      // is null during the pause and Queue may drop this very request, so the pointer must not be
      // used afterwards; the loop reads the front again.
      while (!stop_ && Env::Clock().WaitUntil(&queueCond_, &queueMutex_, retryAt) != ETIMEDOUT) {
      }
    }
  }
  pthread_mutex_unlock(&queueMutex_);
  ConsolePrint(__FILE__, "Subscriber_http_send_loop out loop %p\n", static_cast<void*>(this));
}
