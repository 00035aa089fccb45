#include "messaging/Comm.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "foundation/CXml.h"
#include "foundation/Env.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"
#include "messaging/DestinatorTable.h"
#include "messaging/IVnxConfiguration.h"
#include "messaging/VnxFrame.h"
#include "messaging/VnxInputQueues.h"

namespace {

constexpr int kDefaultRatePeriodMin = 5;
constexpr int kDefaultRateMaxMsg = 3000;
// Frames are gathered into one send up to about this size.
constexpr size_t kSendBatchBytes = 256u * 1024u;
constexpr int kReceivePollMs = 1000;

}  // namespace

Comm::Comm(const Params& params)
    : socket_(params.socket),
      id_(params.id),
      peerAddress_(params.peerAddress),
      peerPort_(params.peerPort),
      serviceAddress_(params.serviceAddress),
      servicePort_(params.servicePort),
      destinators_(params.destinators),
      input_(params.input),
      configuration_(params.configuration) {
  pthread_mutex_init(&outMutex_, nullptr);
  Env::InitMonotonicCond(&outCond_);
  pthread_mutex_init(&nameMutex_, nullptr);
  lastSendNs_ = Env::Clock().MonotonicNs();
  rateWindowStartNs_ = lastSendNs_;
  struct timeval timeout = {kSendTimeoutSec, 0};
  setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

Comm::~Comm() {
  Close();
  if (receiver_.joinable()) receiver_.join();
  if (sender_.joinable()) sender_.join();
  if (socket_ >= 0) close(socket_);
  pthread_mutex_destroy(&nameMutex_);
  pthread_cond_destroy(&outCond_);
  pthread_mutex_destroy(&outMutex_);
}

void Comm::Start() {
  receiveRunning_ = true;
  sendRunning_ = true;
  receiver_ = std::thread([this] { ReceiveLoop(); });
  sender_ = std::thread([this] { SendLoop(); });
}

void Comm::Close() {
  if (alive_.exchange(false)) shutdown(socket_, SHUT_RDWR);
  pthread_mutex_lock(&outMutex_);
  pthread_cond_broadcast(&outCond_);
  pthread_mutex_unlock(&outMutex_);
  if (input_ != nullptr) input_->WakeAll();
}

std::string Comm::SourceName() {
  pthread_mutex_lock(&nameMutex_);
  std::string name = sourceName_;
  pthread_mutex_unlock(&nameMutex_);
  return name;
}

std::string Comm::LogName() {
  std::string name = SourceName();
  return name.empty() ? peerAddress_ + ":" + std::to_string(peerPort_) : name;
}

Comm::QueueResult Comm::Queue(const std::shared_ptr<const std::string>& text, VnxLiveKind kind, bool part) {
  pthread_mutex_lock(&outMutex_);
  if (!alive_.load()) {
    pthread_mutex_unlock(&outMutex_);
    return QueueResult::kDead;
  }
  bool* pending = kind == VnxLiveKind::kLiveImage ? &liveImagePending_
                  : kind == VnxLiveKind::kLiveOsd ? &liveOsdPending_
                                                  : nullptr;
  if (pending != nullptr && *pending) {
    pthread_mutex_unlock(&outMutex_);
    return QueueResult::kSkipped;
  }
  // One text larger than the byte bound still goes out when nothing else waits.
  if (outgoing_.size() >= kMaxQueuedTexts || (outgoingBytes_ > 0 && outgoingBytes_ + text->size() > kMaxQueuedBytes)) {
    bool first = !overflowed_;
    overflowed_ = true;
    pthread_mutex_unlock(&outMutex_);
    if (first) {
      LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeError, 0, "Output overflow for %s: connection closed",
               LogName().c_str());
    }
    Close();
    return QueueResult::kOverflow;
  }
  // The send thread waits only on an empty list, so only the first text needs to wake it.
  const bool wasEmpty = outgoing_.empty();
  outgoing_.push_back(Outgoing{text, kind});
  outgoingBytes_ += text->size();
  if (pending != nullptr && !part) *pending = true;
  if (wasEmpty) pthread_cond_signal(&outCond_);
  pthread_mutex_unlock(&outMutex_);
  return QueueResult::kQueued;
}

// ---- receiving ----

bool Comm::ReceiveAll(char* buffer, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t got = recv(socket_, buffer + done, length - done, 0);
    if (got > 0) {
      done += static_cast<size_t>(got);
    } else if (got == 0) {
      Close();
      return false;
    } else if (errno != EINTR && errno != EAGAIN) {
      LogEvent(__FILE__, 4, "system", -1, "VexoXML", LogTypeEvent, 0, "Receive from %s failed (errno %d)",
               LogName().c_str(), errno);
      Close();
      return false;
    }
  }
  return true;
}

bool Comm::SkipBytes(size_t length) {
  char scrap[256];
  while (length > 0) {
    size_t step = length < sizeof scrap ? length : sizeof scrap;
    if (!ReceiveAll(scrap, step)) return false;
    length -= step;
  }
  return true;
}

Comm::Frame Comm::ReadFrame(std::string* text) {
  unsigned char prefix[4];
  if (!ReceiveAll(reinterpret_cast<char*>(prefix), sizeof prefix)) return Frame::kClosed;
  const size_t length = DecodeVnxFrameLength(prefix);
  if (length > kVnxMaxFrameLength) {
    LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeError, 0,
             "Frame of %zu bytes from %s refused (limit %zu): connection closed", length, LogName().c_str(),
             kVnxMaxFrameLength);
    Close();
    return Frame::kClosed;
  }
  if (length <= kVnxHeaderLength) {
    LogEvent(__FILE__, 2, "system", -1, "VexoXML", LogTypeError, 0, "Discarding frame of %zu bytes from %s", length,
             LogName().c_str());
    return SkipBytes(length) ? Frame::kNone : Frame::kClosed;
  }
  char header[kVnxHeaderLength];
  if (!ReceiveAll(header, sizeof header)) return Frame::kClosed;
  if (std::memcmp(header, kVnxHeader, kVnxHeaderLength) != 0) {
    char shown[kVnxHeaderLength + 1];
    for (size_t i = 0; i < kVnxHeaderLength; ++i) shown[i] = (header[i] >= 32 && header[i] < 127) ? header[i] : '?';
    shown[kVnxHeaderLength] = '\0';
    LogEvent(__FILE__, 2, "system", -1, "VexoXML", LogTypeError, 0,
             "RecvVexoXMLRequest - Discarding. Unknown header. recvBuffer_header=>'%s' from %s", shown,
             LogName().c_str());
    return SkipBytes(length - kVnxHeaderLength) ? Frame::kNone : Frame::kClosed;
  }
  text->assign(header, kVnxHeaderLength);
  text->resize(length);
  if (!ReceiveAll(&(*text)[kVnxHeaderLength], length - kVnxHeaderLength)) return Frame::kClosed;
  if (CheckVnxFrameText(*text) != VnxFrameFault::kNone) {
    LogEvent(__FILE__, 2, "system", -1, "VexoXML", LogTypeError, 0, "Discarding frame with a NUL byte from %s",
             LogName().c_str());
    return Frame::kNone;
  }
  return Frame::kText;
}

void Comm::HandleText(std::string text) {
  IXML_Node* message = ImportXMLNode(text.c_str());
  if (message != nullptr) {
    const char* source = message->GetAttributeStringRef("source");
    if (source != nullptr && *source != '\0') {
      pthread_mutex_lock(&nameMutex_);
      if (sourceName_.empty()) sourceName_ = source;
      pthread_mutex_unlock(&nameMutex_);
      if (destinators_ != nullptr) destinators_->BindConnection(source, id_, message->GetChild(0));
    }
    DeleteXMLNode(message);
  } else {
    char eventName[64];
    std::snprintf(eventName, sizeof eventName, "Receive from %s", peerAddress_.c_str());
    LogEventWithName(__FILE__, 1, "system", -1, "VexoXML", LogTypeError, eventName, "Invalid XML Message: \"%.128s\"",
                     text.c_str());
  }
  ++messageCount_;
  // Waits while the processing loop is behind: the client's sends slow down instead of texts being lost.
  if (input_ != nullptr) input_->Push(VnxInput::kEthernet, std::move(text), [this] { return alive_.load(); });
}

void Comm::CheckMessageRate() {
  const int period = configuration_ != nullptr ? configuration_->GetXmlRatePeriodMin() : kDefaultRatePeriodMin;
  const int limit = configuration_ != nullptr ? configuration_->GetXmlRateMaxMsg() : kDefaultRateMaxMsg;
  const int64_t now = Env::Clock().MonotonicNs();
  const int64_t elapsedSec = now / 1000000000LL - rateWindowStartNs_ / 1000000000LL;
  if (elapsedSec < static_cast<int64_t>(period) * 60) return;
  if (messageCount_ >= limit) {
    std::string eventName = "Message overload for " + SourceName();
    LogEventWithName(__FILE__, 1, "system", -1, "VexoXML", LogTypeError, eventName.c_str(),
                     "%d VexoXML messages over the last %d minutes (threshold = %d)", messageCount_, period, limit);
  }
  messageCount_ = 0;
  rateWindowStartNs_ = now;
}

void Comm::ReceiveLoop() {
  while (alive_.load()) {
    struct pollfd readable = {socket_, POLLIN, 0};
    int ready = poll(&readable, 1, kReceivePollMs);
    if (ready > 0) {
      std::string text;
      if (ReadFrame(&text) == Frame::kText) HandleText(std::move(text));
    } else if (ready < 0 && errno != EINTR) {
      Close();
    }
    CheckMessageRate();
  }
  LogEvent(__FILE__, 4, "system", -1, "VexoXML", LogTypeEvent, 851,
           "Terminated VexoXML connection - Client:[%s:%d] Service:[%s:%d]", peerAddress_.c_str(), peerPort_,
           serviceAddress_.c_str(), servicePort_);
  receiveRunning_ = false;
}

// ---- sending ----

bool Comm::SendAll(const char* bytes, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t sent = send(socket_, bytes + done, length - done, MSG_NOSIGNAL);
    if (sent > 0) {
      done += static_cast<size_t>(sent);
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else {
      // EAGAIN here is the send time-out: the peer has stopped reading.
      if (alive_.load()) {
        LogEvent(__FILE__, 4, "system", -1, "VexoXML", LogTypeEvent, 0,
                 "send %zu out of %zu to %s : connection closed? (error=%d)", done, length, LogName().c_str(), errno);
      }
      Close();
      return false;
    }
  }
  pthread_mutex_lock(&outMutex_);
  lastSendNs_ = Env::Clock().MonotonicNs();
  pthread_mutex_unlock(&outMutex_);
  return true;
}

void Comm::SendLoop() {
  std::deque<Outgoing> batch;
  std::string buffer;
  pthread_mutex_lock(&outMutex_);
  while (alive_.load()) {
    if (!outgoing_.empty()) {
      batch.swap(outgoing_);
      outgoingBytes_ = 0;
      for (const Outgoing& item : batch) {
        if (item.kind == VnxLiveKind::kLiveImage) liveImagePending_ = false;
        if (item.kind == VnxLiveKind::kLiveOsd) liveOsdPending_ = false;
      }
      pthread_mutex_unlock(&outMutex_);
      bool ok = true;
      buffer.clear();
      for (const Outgoing& item : batch) {
        unsigned char prefix[4];
        EncodeVnxFrameLength(static_cast<uint32_t>(item.text->size()), prefix);
        buffer.append(reinterpret_cast<const char*>(prefix), sizeof prefix);
        buffer.append(*item.text);
        if (buffer.size() >= kSendBatchBytes) {
          ok = SendAll(buffer.data(), buffer.size());
          buffer.clear();
          if (!ok) break;
        }
      }
      if (ok && !buffer.empty()) SendAll(buffer.data(), buffer.size());
      batch.clear();
      pthread_mutex_lock(&outMutex_);
      continue;
    }
    const int64_t due = lastSendNs_ + kKeepAliveNs;
    if (Env::Clock().MonotonicNs() >= due) {
      pthread_mutex_unlock(&outMutex_);
      SendAll(kVnxKeepAliveFrame, sizeof kVnxKeepAliveFrame);
      pthread_mutex_lock(&outMutex_);
      continue;
    }
    Env::Clock().WaitUntil(&outCond_, &outMutex_, due);
  }
  pthread_mutex_unlock(&outMutex_);
  sendRunning_ = false;
}
