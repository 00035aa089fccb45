#include "http/HTTPConnection.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include "foundation/CheckedPath.h"
#include "foundation/Env.h"
#include "foundation/FileIO.h"
#include "foundation/LogEvent.h"
#include "foundation/Logger.h"
#include "http/HTTPCmdHandler.h"
#include "http/HTTPCommManager.h"
#include "http/HTTPCommMessage.h"
#include "http/HTTPCommMessageNotifier.h"
#include "http/HTTPCommandFactory.h"
#include "http/HttpReplies.h"
#include "http/HttpRequestCheck.h"

namespace {

constexpr const char* kSourceFile = "Dir_Fwk_CommHTTP/Sources/http_comm";
// Poll slice of every blocking step, so that a stop is seen promptly.
constexpr int kSliceMs = 50;
constexpr int kChunkSize = 4096;
constexpr int64_t kLingerNs = 2000000000LL;
constexpr int kLingerBytes = 64 * 1024;

// The analysis's answer is awaited on the device's clock (it depends on frames).
int64_t Now() { return Env::Clock().MonotonicNs(); }
// A link's time-outs (the head, the body, a client that takes nothing, lingering) run on the kernel's clock, as
// the socket waits do: the device's may run at another pace.
int64_t LinkNow() { return Env::KernelClock().MonotonicNs(); }

int PollFor(int fd, short events) {
  if (fd < 0) return -1;
  struct pollfd p = {fd, events, 0};
  return poll(&p, 1, kSliceMs);
}

// A message text formatted into a new[] buffer; its length in *length.
char* FormatNew(int* length, const char* format, int value, const char* text = nullptr) {
  int n = text ? snprintf(nullptr, 0, format, value, text) : snprintf(nullptr, 0, format, value);
  char* buffer = new char[n + 1];
  if (text)
    snprintf(buffer, static_cast<size_t>(n) + 1, format, value, text);
  else
    snprintf(buffer, static_cast<size_t>(n) + 1, format, value);
  *length = n;
  return buffer;
}

}  // namespace

HTTPConnection::HTTPConnection(const HTTPConnectionParams& params)
    : socket_(params.socket),
      clientIp_(params.clientIp),
      clientPort_(params.clientPort),
      manager_(params.manager),
      limits_(params.limits),
      acceptedNs_(LinkNow()),
      lastTakenNs_(acceptedNs_) {
  pthread_mutex_init(&mutex_, nullptr);
}

HTTPConnection::~HTTPConnection() {
  Stop();
  Join();
  ReleaseBodyCharge();
  if (manager_ != nullptr && replyCharge_ > 0) manager_->ReleaseReply(replyCharge_);
  CloseSocket();
  pthread_mutex_lock(&mutex_);
  std::deque<HTTPCommMessage*> left;
  left.swap(queue_);
  pthread_mutex_unlock(&mutex_);
  for (HTTPCommMessage* message : left) Release(message);
  pthread_mutex_destroy(&mutex_);
  if (wakeFd_.load() >= 0) close(wakeFd_.load());
}

int HTTPConnection::StartThread() {
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error& error) {
    running_ = false;
    return error.code().value() ? error.code().value() : EAGAIN;
  }
  return 0;
}

int HTTPConnection::StartSendThread() {
  try {
    thread_ = std::thread([this] {
      runnerId_ = std::this_thread::get_id();
      SendLoop();
      running_ = false;
    });
  } catch (const std::system_error& error) {
    running_ = false;
    return error.code().value() ? error.code().value() : EAGAIN;
  }
  return 0;
}

void HTTPConnection::GiveUp() {
  running_ = false;
  Finish();
}

void HTTPConnection::Finish(bool freeSlot) {
  // The manager's slot frees first; after done is set the connection may be destroyed at any moment.
  if (manager_ && freeSlot) manager_->OnConnectionEnded();
  std::lock_guard<std::mutex> lock(doneMutex_);
  done_ = true;
  doneCv_.notify_all();
}

void HTTPConnection::Evict() {
  // Against ReadRequest's look at the mark once its head is complete: one of the two sees the other's write.
  evicted_ = true;
  if (headComplete_.load()) {
    Stop();
  } else {
    Wake();
  }
}

void HTTPConnection::Stop() {
  pthread_mutex_lock(&mutex_);
  running_ = false;
  pthread_mutex_unlock(&mutex_);
  Wake();
}

void HTTPConnection::Join() {
  if (thread_.joinable()) thread_.join();
  if (pooled_) {
    std::unique_lock<std::mutex> lock(doneMutex_);
    doneCv_.wait(lock, [this] { return done_.load(); });
  }
}

HttpDeviceServices* HTTPConnection::GetDevice() const { return manager_ ? manager_->GetDevice() : nullptr; }

void HTTPConnection::CloseSocket() {
  if (socket_ != -1) {
    // No other thread waits on the socket: the close alone ends the connection.
    close(socket_);
    socket_ = -1;
  }
}

void HTTPConnection::EnsureWakeFd() {
  if (wakeFd_.load() < 0) wakeFd_.store(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
}

short HTTPConnection::PollSocket(short events) {
  EnsureWakeFd();
  struct pollfd p[2] = {{socket_, events, 0}, {wakeFd_.load(), POLLIN, 0}};
  int ready = poll(p, 2, kSliceMs);
  if (ready <= 0) return 0;
  if (p[1].revents & POLLIN) {
    uint64_t count = 0;
    ssize_t ignored = read(wakeFd_.load(), &count, sizeof(count));
    (void)ignored;
  }
  return p[0].revents;
}

bool HTTPConnection::WaitIdle() {
  // The end of the client's sending side is seen once: a client that half-closes after its request still reads
  // the reply, and asking again would wake the loop at once for ever. A reset or a full close shows as HUP/ERR.
  short events = PollSocket(peerShutWrite_ ? 0 : POLLRDHUP);
  if (events & POLLRDHUP) peerShutWrite_ = true;
  return peerShutWrite_ || (events & (POLLHUP | POLLERR)) != 0;
}

void HTTPConnection::Wake() {
  // No descriptor yet: the connection has not waited so far, and it looks at what a wake-up would tell it
  // (queue, stop, eviction) after making one and before it waits.
  int fd = wakeFd_.load();
  if (fd < 0) return;
  uint64_t one = 1;
  ssize_t ignored = write(fd, &one, sizeof(one));
  (void)ignored;
}

void HTTPConnection::Release(HTTPCommMessage* message) {
  if (message->Notifier()) message->Notifier()->Signal();
  delete message;
}

void HTTPConnection::Run() {
  const LogClientScope client(clientIp_);
  runnerId_ = std::this_thread::get_id();
  if (ReadRequest()) SendLoop();
  running_ = false;
  if (afterReply_) {
    std::function<void()> action = std::move(afterReply_);
    afterReply_ = nullptr;
    action();
  }
}

void HTTPConnection::Refuse(const char* reply) {
  lingerOnClose_ = true;
  QueueConst(reply, nullptr, true);
}

void HTTPConnection::LingeringClose() {
  // Unread request bytes would make the close a reset, and the client could lose the refusal it has not read yet:
  // end the sending side, then discard what still comes until the client closes (bounded in bytes and time).
  shutdown(socket_, SHUT_WR);
  int64_t deadline = LinkNow() + kLingerNs;
  char discard[4096];
  int total = 0;
  while (total < kLingerBytes && LinkNow() < deadline) {
    if (PollFor(socket_, POLLIN) <= 0) continue;
    ssize_t n = recv(socket_, discard, sizeof(discard), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n <= 0) break;
    total += static_cast<int>(n);
  }
  CloseSocket();
}

bool HTTPConnection::ReadRequest() {
  const int64_t deadline = acceptedNs_ + limits_.headerDeadlineNs;
  bool waited = false;
  while (running_) {
    if (received_ >= kRequestBufferSize) {
      Refuse(ReplyHeaderTooLarge);
      return running_;
    }
    // Read first: the request is usually there by the time the connection runs.
    ssize_t n = recv(socket_, request_ + received_, static_cast<size_t>(kRequestBufferSize - received_), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      // The request usually follows the connection within moments: the first wait is on the socket alone, without
      // a wake-up descriptor (a stop during it is seen at the end of its slice; nothing evicts a connection that
      // young). Later waits can be woken.
      if (waited) EnsureWakeFd();
      if (!running_) break;
      if (evicted_ || LinkNow() >= deadline) {
        Refuse(ReplyRequestTimeout);
        return running_;
      }
      if (waited) {
        PollSocket(POLLIN);
      } else {
        PollFor(socket_, POLLIN);
        waited = true;
      }
      continue;
    }
    if (n <= 0) {
      running_ = false;
      return false;
    }
    int searchFrom = received_ > 3 ? received_ - 3 : 0;
    received_ += static_cast<int>(n);
    request_[received_] = '\0';
    int headEnd = FindHeadEnd(request_ + searchFrom, received_ - searchFrom);
    if (headEnd < 0) continue;
    headEnd += searchFrom;
    headComplete_ = true;
    if (evicted_) {
      // Chosen to make room before its head was complete.
      Refuse(ReplyRequestTimeout);
      return running_;
    }
    switch (CheckRequestHead(request_, received_, headEnd, limits_.maxBodyBytes)) {
      case HttpRequestVerdict::kBadRequest:
        Refuse(ReplyBadRequest);
        return running_;
      case HttpRequestVerdict::kTooLarge:
        Refuse(ReplyPayloadTooLarge);
        return running_;
      case HttpRequestVerdict::kOk:
        break;
    }
    if (!DispatchRequest(request_)) Refuse(ReplyBadRequest);
    received_ = 0;
    return running_;
  }
  return false;
}

int HTTPConnection::ReceiveUntil(char* buffer, int length, int64_t deadlineNs) {
  int held = 0;
  while (held < length && running_) {
    int ready = PollFor(socket_, POLLIN);
    if (LinkNow() >= deadlineNs) break;
    if (ready <= 0) continue;
    ssize_t n = recv(socket_, buffer + held, static_cast<size_t>(length - held), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n <= 0) break;
    held += static_cast<int>(n);
  }
  return held;
}

bool HTTPConnection::DispatchRequest(char* requestText) {
  HTTPCmdHandler* handler = requestText != nullptr ? HTTPCommandFactory::GetInstance()->Create(requestText, this)
                                                   : nullptr;
  if (handler == nullptr) return false;
  handler->Process(this);
  delete handler;
  // The body and what its parse built are gone with the handler.
  ReleaseBodyCharge();
  return true;
}

bool HTTPConnection::ChargeBody(int64_t bytes, int64_t deadlineNs) {
  if (manager_ == nullptr) return true;
  // A body beyond the whole budget (a cap set that high) counts as the whole budget: alone it still fits.
  bytes = std::min(bytes, HTTPCommManager::kBodyBudgetBytes);
  if (!manager_->ChargeBody(bytes, deadlineNs, [this] { return !running_.load(); })) return false;
  bodyCharge_ += bytes;
  return true;
}

void HTTPConnection::ReleaseBodyCharge() {
  if (manager_ != nullptr && bodyCharge_ > 0) manager_->ReleaseBody(bodyCharge_);
  bodyCharge_ = 0;
}

void HTTPConnection::SendLoop() {
  while (running_) {
    pthread_mutex_lock(&mutex_);
    // Made under the mutex before the queue is found empty: a message queued after that look wakes the wait.
    if (queue_.empty()) EnsureWakeFd();
    while (queue_.empty() && running_) {
      if (replyDeadline_ != 0) {
        if (!WaitingLocked()) {
          replyDeadline_ = 0;  // the reply is on its way
        } else if (Now() >= replyDeadline_) {
          ExpireReplyLocked();
          break;
        }
      }
      pthread_mutex_unlock(&mutex_);
      bool peerGone = WaitIdle();
      pthread_mutex_lock(&mutex_);
      if (live_ && ViewerStalled()) running_ = false;
      if (peerGone && queue_.empty() && !WaitingLocked()) {
        // Nothing is on its way to the client (a live stream never completes): the client is taken as gone. An
        // awaited reply of the analysis is still sent; only a failed send or the reply deadline ends it.
        running_ = false;
      }
    }
    if (!running_) {
      pthread_mutex_unlock(&mutex_);
      break;
    }
    // The messages ready to go leave in one send: a reply's header and body, a part header and its image. The
    // batch ends at a file (streamed on its own) and at the message after which the connection closes.
    HTTPCommMessage* batch[kMaxBatch];
    int count = 0;
    while (count < kMaxBatch && !queue_.empty() && (count == 0 || !queue_.front()->IsStreamed())) {
      HTTPCommMessage* next = queue_.front();
      queue_.pop_front();
      batch[count++] = next;
      if (next->IsStreamed() || (closeAfterLast_ && next->IsLast())) break;
    }
    // More follows at once: the bytes may wait for it to fill a segment.
    const bool more = !queue_.empty();
    pthread_mutex_unlock(&mutex_);

    bool sent = batch[0]->IsStreamed() ? SendStreamed(batch[0], more) : SendBatch(batch, count, more);
    HTTPCommMessage* last = batch[count - 1];
    if (!sent) {
      ConsolePrint(__FILE__, "send %d out of %d : connection closed? (error=%d)\n", -1, last->Length(), errno);
      ConsolePrint(__FILE__, "une connexion en moins (1)\n");
      running_ = false;
      for (int i = 0; i < count; ++i) Release(batch[i]);
      break;
    }
    pthread_mutex_lock(&mutex_);
    bool close = closeAfterLast_ && last->IsLast();
    pthread_mutex_unlock(&mutex_);
    if (close) {
      if (lingerOnClose_ && manager_ != nullptr) {
        // The manager lingers on the socket for the client's unread bytes; the slot and the worker free now.
        shutdown(socket_, SHUT_WR);
        manager_->Linger(socket_);
        socket_ = -1;
      } else if (lingerOnClose_) {
        LingeringClose();
      }
      running_ = false;
      CloseSocket();
    }
    for (int i = 0; i < count; ++i) Release(batch[i]);
  }
}

bool HTTPConnection::SendBatch(HTTPCommMessage* const* batch, int count, bool more) {
  struct iovec parts[kMaxBatch];
  for (int i = 0; i < count; ++i) {
    parts[i].iov_base = const_cast<char*>(batch[i]->GetData());
    parts[i].iov_len = static_cast<size_t>(batch[i]->Length());
  }
  if (!SendVector(parts, count, more)) return false;
  if (manager_) manager_->AddSentMessages(count);
  return true;
}

bool HTTPConnection::SendStreamed(HTTPCommMessage* message, bool more) {
  std::unique_ptr<char[]> chunk(new char[kChunkSize]);
  for (;;) {
    int n = message->ReadChunk(chunk.get(), kChunkSize);
    if (n == 0) return true;
    struct iovec part = {chunk.get(), static_cast<size_t>(n > 0 ? n : 0)};
    if (n < 0 || !SendVector(&part, 1, more)) return false;
    if (manager_) manager_->AddSentMessages(1);
  }
}

bool HTTPConnection::SendVector(struct iovec* parts, int count, bool more) {
  int64_t lastProgress = LinkNow();
  // A live viewer that takes nothing would keep the one stream slot from the next viewer: it is judged by what it
  // takes, and sooner.
  const bool live = IsLive();
  struct msghdr message = {};
  message.msg_iov = parts;
  message.msg_iovlen = static_cast<size_t>(count);
  for (;;) {
    // Parts sent whole are skipped (an empty message has nothing to send).
    while (message.msg_iovlen > 0 && message.msg_iov->iov_len == 0) {
      ++message.msg_iov;
      --message.msg_iovlen;
    }
    if (message.msg_iovlen == 0) return true;
    if (!running_ || socket_ < 0 || (live && ViewerStalled())) return false;
    ssize_t n = sendmsg(socket_, &message, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
    if (n > 0) {
      sentBytes_ += n;
      lastProgress = LinkNow();
      // What the socket took, from the front; the parts sent whole are skipped above.
      for (size_t taken = static_cast<size_t>(n); taken > 0; ++message.msg_iov, --message.msg_iovlen) {
        const size_t step = std::min(taken, message.msg_iov->iov_len);
        message.msg_iov->iov_base = static_cast<char*>(message.msg_iov->iov_base) + step;
        message.msg_iov->iov_len -= step;
        taken -= step;
        if (message.msg_iov->iov_len > 0) break;
      }
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      if (!live && LinkNow() - lastProgress >= limits_.sendStallNs) return false;
      PollFor(socket_, POLLOUT);
      continue;
    }
    return false;
  }
}

bool HTTPConnection::ViewerStalled() {
  int held = 0;
  if (socket_ < 0 || ioctl(socket_, SIOCOUTQ, &held) != 0) return false;
  const int64_t taken = sentBytes_ - held;
  const int64_t now = LinkNow();
  if (held == 0 || taken != takenBytes_) {
    takenBytes_ = taken;
    lastTakenNs_ = now;
    return false;
  }
  return now - lastTakenNs_ >= limits_.liveStallNs;
}

void HTTPConnection::Append(HTTPCommMessage* message, bool closeAfterLast) {
  pthread_mutex_lock(&mutex_);
  if (!running_) {
    pthread_mutex_unlock(&mutex_);
    Release(message);
    return;
  }
  queue_.push_back(message);
  closeAfterLast_ = closeAfterLast;
  pthread_mutex_unlock(&mutex_);
  // The connection's own thread (a handler) finds the message when it reaches the send loop.
  if (std::this_thread::get_id() != runnerId_.load()) Wake();
}

void HTTPConnection::Queue(HTTPCommMessage* message, bool closeAfterLast) { Append(message, closeAfterLast); }

void HTTPConnection::QueueMessage(HTTPCommMessage* message) { Append(message, true); }

void HTTPConnection::QueueConst(const char* text, HTTPCommMessageNotifier* notifier, bool closeAfterLast) {
  if (!running_) return;
  int length = static_cast<int>(strlen(text));
  LogSend(text, length);
  Append(new HTTPCommMessageConst(text, length, notifier), closeAfterLast);
}

void HTTPConnection::QueueText(const char* text, HTTPCommMessageNotifier* notifier, bool closeAfterLast) {
  if (!running_) return;
  int length = 0;
  char* reply = FormatNew(&length, TextReplyFormat, static_cast<int>(strlen(text)), text);
  LogSend(reply, length);
  Append(new HTTPCommMessageRegular(reply, length, notifier), closeAfterLast);
}

int HTTPConnection::AppendTextHeader(const char* body, HTTPCommMessageNotifier* notifier) {
  int bodyLength = static_cast<int>(strlen(body));
  int headerLength = 0;
  char* header = FormatNew(&headerLength, TextHeaderFormat, bodyLength);
  HTTPCommMessage* head = new HTTPCommMessageRegular(header, headerLength, notifier);
  head->SetLast(false);
  Append(head, false);
  LogSend(body, bodyLength);
  return bodyLength;
}

void HTTPConnection::QueueBody(char* body, HTTPCommMessageNotifier* notifier, bool closeAfterLast) {
  if (!running_) {
    delete[] body;
    return;
  }
  const int64_t length = static_cast<int64_t>(strlen(body));
  if (manager_ != nullptr) {
    if (!manager_->TryChargeReply(length)) {
      delete[] body;
      LogEventWithName(kSourceFile, 2, "system", -1, "VexoHTTP", LogTypeError, ("Send to " + clientIp_).c_str(),
                       "Answer of %lld bytes refused: %d MiB of answers wait for their clients",
                       static_cast<long long>(length), static_cast<int>(HTTPCommManager::kReplyBudgetBytes >> 20));
      QueueConst(ReplyNok, notifier, closeAfterLast);
      return;
    }
    replyCharge_ += length;
  }
  int bodyLength = AppendTextHeader(body, notifier);
  Append(new HTTPCommMessageRegular(body, bodyLength, notifier), closeAfterLast);
}

void HTTPConnection::QueueConstBody(const char* body, HTTPCommMessageNotifier* notifier, bool closeAfterLast) {
  if (!running_) return;
  int bodyLength = AppendTextHeader(body, notifier);
  Append(new HTTPCommMessageConst(body, bodyLength, notifier), closeAfterLast);
}

void HTTPConnection::QueueFile(const char* path, bool withName) {
  if (!running_) return;
  std::unique_ptr<FileIO> file(new FileIO);
  // A regular file inside its folder only, opened without waiting: a pipe or device would hold this worker.
  int64_t bytes = 0;
  const int fd = path != nullptr ? CheckedPath::OpenRegularPath(path, 0x7fffffff, &bytes) : -1;
  if (fd < 0) {
    QueueConst(ReplyNok, nullptr, true);
    return;
  }
  file->Adopt(fd);
  int size = static_cast<int>(bytes);
  const char* slash = strrchr(path, '/');
  int headerLength = 0;
  char* header = (withName && slash != nullptr) ? FormatNew(&headerLength, FileHeaderNamedFormat, size, slash + 1)
                                                : FormatNew(&headerLength, FileHeaderFormat, size);
  HTTPCommMessage* head = new HTTPCommMessageRegular(header, headerLength, nullptr);
  head->SetLast(size == 0);
  Append(head, true);
  if (size > 0) Append(new HTTPCommMessageFile(std::move(file), size), true);
}

void HTTPConnection::ExpireReplyLocked() {
  waitingSnapshot_ = waitingMask_ = waitingTuning_ = false;
  maskRequest_.clear();
  replyDeadline_ = 0;
  queue_.push_back(new HTTPCommMessageConst(ReplyNok, static_cast<int>(strlen(ReplyNok)), nullptr));
  closeAfterLast_ = true;
}

void HTTPConnection::WaitForSnapshot() {
  pthread_mutex_lock(&mutex_);
  waitingSnapshot_ = true;
  replyDeadline_ = Now() + limits_.replyDeadlineNs;
  pthread_mutex_unlock(&mutex_);
}

void HTTPConnection::WaitForMask(const std::string& request) {
  pthread_mutex_lock(&mutex_);
  waitingMask_ = true;
  maskRequest_ = request;
  replyDeadline_ = Now() + limits_.replyDeadlineNs;
  pthread_mutex_unlock(&mutex_);
}

void HTTPConnection::WaitForTuning() {
  pthread_mutex_lock(&mutex_);
  waitingTuning_ = true;
  replyDeadline_ = Now() + limits_.replyDeadlineNs;
  pthread_mutex_unlock(&mutex_);
}

void HTTPConnection::StopWaiting() {
  pthread_mutex_lock(&mutex_);
  waitingSnapshot_ = waitingMask_ = waitingTuning_ = false;
  maskRequest_.clear();
  replyDeadline_ = 0;
  pthread_mutex_unlock(&mutex_);
}

std::string HTTPConnection::GetMaskRequest() {
  pthread_mutex_lock(&mutex_);
  std::string request = maskRequest_;
  pthread_mutex_unlock(&mutex_);
  return request;
}

bool HTTPConnection::ClaimSnapshotReply(HTTPCommMessage* message) {
  pthread_mutex_lock(&mutex_);
  bool claimed = running_ && waitingSnapshot_;
  if (claimed) {
    waitingSnapshot_ = false;
    queue_.push_back(message);
    closeAfterLast_ = true;
  }
  pthread_mutex_unlock(&mutex_);
  if (claimed) Wake();
  if (!claimed) delete message;
  return claimed;
}

bool HTTPConnection::ClaimMaskReply(const std::string& request, const char* text) {
  int length = 0;
  pthread_mutex_lock(&mutex_);
  bool claimed = running_ && waitingMask_ && maskRequest_ == request;
  if (claimed) {
    waitingMask_ = false;
    maskRequest_.clear();
    length = QueueTextReplyLocked(text);
  }
  pthread_mutex_unlock(&mutex_);
  if (claimed) AfterTextReply(text, length);
  return claimed;
}

bool HTTPConnection::ClaimMaskWait(const std::string& request, const char* reply) {
  pthread_mutex_lock(&mutex_);
  const bool claimed = running_ && waitingMask_ && maskRequest_ == request;
  if (claimed) {
    waitingMask_ = false;
    maskRequest_.clear();
    queue_.push_back(new HTTPCommMessageConst(reply, static_cast<int>(strlen(reply)), nullptr));
    closeAfterLast_ = true;
  }
  pthread_mutex_unlock(&mutex_);
  if (claimed) {
    Wake();
    LogSend(reply, static_cast<int>(strlen(reply)));
  }
  return claimed;
}

bool HTTPConnection::ClaimTuningReply(const char* text) {
  int length = 0;
  pthread_mutex_lock(&mutex_);
  bool claimed = running_ && waitingTuning_;
  if (claimed) {
    waitingTuning_ = false;
    length = QueueTextReplyLocked(text);
  }
  pthread_mutex_unlock(&mutex_);
  if (claimed) AfterTextReply(text, length);
  return claimed;
}

int HTTPConnection::QueueTextReplyLocked(const char* text) {
  int length = 0;
  char* reply = FormatNew(&length, TextReplyFormat, static_cast<int>(strlen(text)), text);
  queue_.push_back(new HTTPCommMessageRegular(reply, length, nullptr));
  closeAfterLast_ = true;
  return length;
}

void HTTPConnection::AfterTextReply(const char* text, int length) {
  Wake();
  // The queued reply may already be sent and freed: the record is made from the body, which is all it shows.
  LogSend(text, length);
}

bool HTTPConnection::QueueFrameIfIdle(HTTPCommMessage* header, HTTPCommMessage* image) {
  pthread_mutex_lock(&mutex_);
  bool idle = running_ && queue_.empty();
  if (idle) {
    queue_.push_back(header);
    queue_.push_back(image);
  }
  pthread_mutex_unlock(&mutex_);
  if (idle) Wake();
  if (!idle) {
    delete header;
    delete image;
  }
  return idle;
}

bool HTTPConnection::IsLive() {
  pthread_mutex_lock(&mutex_);
  bool live = live_;
  pthread_mutex_unlock(&mutex_);
  return live;
}

int HTTPConnection::GetFps() {
  pthread_mutex_lock(&mutex_);
  int fps = fps_;
  pthread_mutex_unlock(&mutex_);
  return fps;
}

void HTTPConnection::SetLive(bool live, int fps) {
  pthread_mutex_lock(&mutex_);
  live_ = live;
  fps_ = fps;
  pthread_mutex_unlock(&mutex_);
}

#define HTTP_CONNECTION_FLAG(Getter, Setter, field) \
  bool HTTPConnection::Getter() {                   \
    pthread_mutex_lock(&mutex_);                    \
    bool value = field;                             \
    pthread_mutex_unlock(&mutex_);                  \
    return value;                                   \
  }                                                 \
  void HTTPConnection::Setter(bool value) {         \
    pthread_mutex_lock(&mutex_);                    \
    field = value;                                  \
    pthread_mutex_unlock(&mutex_);                  \
  }

HTTP_CONNECTION_FLAG(IsWaitingForSnapshot, SetWaitingForSnapshot, waitingSnapshot_)
HTTP_CONNECTION_FLAG(IsWaitingForMask, SetWaitingForMask, waitingMask_)
HTTP_CONNECTION_FLAG(IsWaitingForTuning, SetWaitingForTuning, waitingTuning_)
#undef HTTP_CONNECTION_FLAG

size_t HTTPConnection::QueuedMessages() {
  pthread_mutex_lock(&mutex_);
  size_t count = queue_.size();
  pthread_mutex_unlock(&mutex_);
  return count;
}

void HTTPConnection::LogSend(const char* text, int length) {
  if (Logger::GetInstance()->GetVerbosity() < 4) return;
  std::string content(text);
  size_t blank = content.find("\r\n\r\n");
  if (content.find("Content-type: text/plain") != std::string::npos && blank != std::string::npos) {
    content = content.substr(blank + 4);
  }
  content = content.substr(0, 32);
  size_t eol = content.find_first_of("\r\n");
  if (eol != std::string::npos) content.resize(eol);
  // The client's line, also when the routing thread hands it an answer (a snapshot, a mask, tuning).
  const LogClientScope client(clientIp_);
  LogEventWithName(kSourceFile, 4, "system", -1, "VexoHTTP", LogTypeEvent, ("Send to " + clientIp_).c_str(),
                   "Destination:[%s:%d] Size:[%d] Content:[%s]", clientIp_.c_str(), clientPort_, length,
                   content.c_str());
}
