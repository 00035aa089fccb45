#include "messaging/Comm.h"

#include <poll.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>

#include "foundation/CXml.h"
#include "foundation/Env.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"
#include "messaging/DestinatorTable.h"
#include "messaging/IVnxConfiguration.h"
#include "messaging/ParseAllowance.h"
#include "messaging/VnxFrame.h"
#include "messaging/VnxInputQueues.h"

namespace {

constexpr int kDefaultRatePeriodMin = 5;
constexpr int kDefaultRateMaxMsg = 3000;
// Texts handed to the kernel per send call (two parts each; IOV_MAX is 1024).
constexpr size_t kSendSliceTexts = 256;

// The keep-alive's text, framed as any other: its frame is kVnxKeepAliveFrame.
const std::shared_ptr<const std::string>& KeepAliveText() {
  static const std::shared_ptr<const std::string>* text =
      new std::shared_ptr<const std::string>(std::make_shared<const std::string>("<VNX />"));
  return *text;
}
constexpr int kReceivePollMs = 1000;

// Where a kind that one newer text replaces waits (Comm::merged_), or -1 for a kind queued as it comes.
int MergedSlot(VnxLiveKind kind) {
  switch (kind) {
    case VnxLiveKind::kAnnouncement:
    case VnxLiveKind::kState:
      return 0;
    case VnxLiveKind::kMask:
      return 1;
    case VnxLiveKind::kTuning:
      return 2;
    default:
      return -1;
  }
}

// A link's rates and time-outs are physical: they run on the kernel's monotonic clock, as socket waits do, never
// on the device's, which may run at another pace (the demo) or stand still between frames.
int64_t LinkNowNs() { return Env::KernelClock().MonotonicNs(); }

// Each parse may build up to its cap and every client has a receive thread, so what the parses under way can
// build is counted: two caps in all (about 16 MiB of trees), the large texts within one, so that a client sending
// large texts never holds back the small requests of the others.
ParseAllowance& ReceiveParseAllowance() {
  static ParseAllowance* allowance = new ParseAllowance(
      ParseAllowanceLimits{2 * kXmlMaxParsedItems, kXmlMaxParsedItems, kXmlMaxParsedItems / 4});
  return *allowance;
}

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
      configuration_(params.configuration),
      pace_(params.framePace),
      queuedTexts_(params.queuedTexts > 0 ? params.queuedTexts : kMaxQueuedTexts),
      queuedBytes_(params.queuedBytes > 0 ? params.queuedBytes : kMaxQueuedBytes),
      frameGrowth_(params.frameGrowthBytes > 0 ? params.frameGrowthBytes : kFrameGrowthBytes),
      parses_(params.parses != nullptr ? params.parses : &ReceiveParseAllowance()),
      createdNs_(Env::Clock().MonotonicNs()),
      createdLinkNs_(LinkNowNs()),
      onEnded_(params.onEnded) {
  pthread_mutex_init(&outMutex_, nullptr);
  Env::InitMonotonicCond(&outCond_);
  pthread_mutex_init(&nameMutex_, nullptr);
  if (params.link == nullptr) ownLink_.reset(new SocketOutgoingLink(socket_));
  link_ = params.link != nullptr ? params.link : ownLink_.get();
  lastSendNs_ = LinkNowNs();
  takenNs_ = lastSendNs_;
  roomBytes_ = queuedBytes_ / 2;
  rateWindowStartNs_ = createdNs_;
  drainLimits_ = params.drain;
  if (drainLimits_.waitMs <= 0) drainLimits_.waitMs = kSendTimeoutSec * 1000LL;
  if (drainLimits_.quietMs <= 0) drainLimits_.quietMs = kReceivePollMs;
  if (drainLimits_.bytes == 0) drainLimits_.bytes = kDrainBytes;
  // Fixed sizes: the kernel would otherwise grow each to several MiB for a client that never reads, or whose
  // frames wait for room.
  const int buffer = kSocketBufferBytes;
  setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
}

Comm::~Comm() {
  Close();
  Release();
  pthread_mutex_destroy(&nameMutex_);
  pthread_cond_destroy(&outCond_);
  pthread_mutex_destroy(&outMutex_);
}

bool Comm::Start() {
  runningThreads_ = 2;
  int started = 0;
  try {
    receiver_ = std::thread([this] {
      ReceiveLoop();
      ThreadEnded();
    });
    ++started;
    sender_ = std::thread([this] { SendLoop(); });
    return true;
  } catch (const std::system_error& error) {
    LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeError, 0, "No thread for %s (error %d): connection closed",
             LogName().c_str(), error.code().value());
    Close();
    // The threads that never ran end here.
    for (int missing = started; missing < 2; ++missing) ThreadEnded();
    return false;
  }
}

void Comm::Close() {
  std::deque<Outgoing> dropped;  // freed outside the lock
  pthread_mutex_lock(&outMutex_);
  // Under the lock: Release, which needs the threads ended and so this connection dead, closes the socket under it
  // too, never between the two.
  if (alive_.exchange(false)) shutdown(socket_, SHUT_RDWR);
  DropOutgoingLocked(&dropped);
  pthread_mutex_unlock(&outMutex_);
  // Woken after the unlock, so that the send thread does not wake only to wait for the mutex.
  pthread_cond_broadcast(&outCond_);
  if (input_ != nullptr) input_->WakeAll();
}

void Comm::StopSending(const std::string& cause, StopCause kind) {
  std::deque<Outgoing> dropped;  // freed outside the lock
  pthread_mutex_lock(&outMutex_);
  const bool stopped = sending_.exchange(false);
  const bool open = alive_.load();
  if (stopped && open) stopCause_ = kind;
  // Only while open: Close shut both ways already, and Release may close the socket once it is dead.
  if (stopped && open) shutdown(socket_, SHUT_WR);
  DropOutgoingLocked(&dropped);
  const bool roomWanted = roomWanted_;
  roomWanted_ = false;
  pthread_mutex_unlock(&outMutex_);
  pthread_cond_broadcast(&outCond_);
  // Once, by whoever stopped it first; a connection closed meanwhile was logged as such. The line is this
  // client's, whichever thread stops it: never the share of the client whose command's answers filled the list.
  if (stopped && open) {
    const LogClientScope client(peerAddress_);
    LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeError, 0, "%s", cause.c_str());
  }
  if (input_ == nullptr) return;
  // Its waiting requests that only answer are dropped: no answer reaches it any more.
  if (stopped) input_->EndSender(id_);
  // Its next command no longer waits for room.
  if (roomWanted) input_->WakeConsumer();
}

bool Comm::HasRoomForAnswers(bool othersAsk, size_t roomBytes) {
  pthread_mutex_lock(&outMutex_);
  roomBytes_ = roomBytes > 0 && roomBytes < queuedBytes_ / 2 ? roomBytes : queuedBytes_ / 2;
  bool room = !alive_.load() || !sending_.load() || (outgoing_.size() < queuedTexts_ / 2 && charged_ < roomBytes_);
  if (!room) {
    const int64_t now = LinkNowNs();
    if (lackSinceNs_ < 0) {
      lackSinceNs_ = now;
      handedAtLack_ = handed_;
    }
    // A client that does not keep up is not waited for by others: a reader at the steady rate hands this much.
    const int64_t lacking = now - lackSinceNs_;
    const double steady = static_cast<double>(kSteadyReadBytesPerSec) * static_cast<double>(lacking) / 1e9;
    if (othersAsk && lacking >= kSteadyGraceNs && static_cast<double>(handed_ - handedAtLack_) < steady) room = true;
  }
  if (!room) roomWanted_ = true;
  pthread_mutex_unlock(&outMutex_);
  return room;
}

Comm::ListNow Comm::List() {
  pthread_mutex_lock(&outMutex_);
  ListNow now;
  now.texts = outgoing_.size();
  now.bytes = outgoingBytes_;
  now.held = charged_;
  now.lackSinceNs = lackSinceNs_;
  now.takenSinceLack = lackSinceNs_ >= 0 ? handed_ - handedAtLack_ : 0;
  pthread_mutex_unlock(&outMutex_);
  return now;
}

bool Comm::RoomCameLocked() {
  if (!roomWanted_ || outgoing_.size() >= queuedTexts_ / 2 || charged_ >= roomBytes_) return false;
  roomWanted_ = false;
  return true;
}

void Comm::EndLackLocked() {
  if (outgoing_.size() < queuedTexts_ / 4 && charged_ < roomBytes_ / 2) lackSinceNs_ = -1;
}

void Comm::DropOutgoingLocked(std::deque<Outgoing>* dropped) {
  for (Outgoing*& merged : merged_) merged = nullptr;
  dropped->swap(outgoing_);
  outgoingBytes_ = 0;
  UnchargeLocked(charged_);
  EndLackLocked();
}

void Comm::Release() {
  if (receiver_.joinable()) receiver_.join();
  if (sender_.joinable()) sender_.join();
  pthread_mutex_lock(&outMutex_);
  if (socket_ >= 0) close(socket_);
  socket_ = -1;
  pthread_mutex_unlock(&outMutex_);
}

void Comm::ThreadEnded() {
  if (runningThreads_.fetch_sub(1) == 1 && onEnded_) onEnded_();
}

void Comm::UnchargeLocked(size_t bytes) {
  if (bytes > charged_) bytes = charged_;
  charged_ -= bytes;
  heldBytes_ = charged_;
  if (destinators_ != nullptr && bytes > 0) destinators_->UnchargeOutgoing(bytes);
}

std::string Comm::SourceName() {
  pthread_mutex_lock(&nameMutex_);
  std::string name = sourceName_;
  pthread_mutex_unlock(&nameMutex_);
  return name;
}

bool Comm::PeerGone() {
  if (!alive_.load()) return true;
  struct pollfd watched = {socket_, POLLRDHUP, 0};
  if (poll(&watched, 1, 0) <= 0) return false;
  if ((watched.revents & POLLNVAL) != 0) return true;
  // A peer that has closed or reset its side but whose last requests are still unread is not gone yet: the kernel
  // keeps what arrived before a reset readable. Nor while a frame it sent is in the receive thread's hands (read,
  // waiting for room in the input): read after the socket, which that thread empties only once it holds the frame.
  int unread = 0;
  return (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0 && ioctl(socket_, FIONREAD, &unread) == 0 &&
         unread == 0 && !inHand_.load();
}

std::string Comm::LogName() {
  std::string name = SourceName();
  return name.empty() ? peerAddress_ + ":" + std::to_string(peerPort_) : name;
}

Comm::QueueResult Comm::Queue(const std::shared_ptr<const std::string>& text, VnxLiveKind kind, bool part) {
  pthread_mutex_lock(&outMutex_);
  if (!alive_.load() || !sending_.load()) {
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
  // The client already has this state: it is not told again, and a state waiting to be sent, which the state has
  // since left, goes as nothing.
  const bool known = kind == VnxLiveKind::kAnnouncement && lastState_ != nullptr && *lastState_ == *text;
  const int slot = MergedSlot(kind);
  if (ReplaceMergedLocked(kind, known ? nullptr : text)) {
    pthread_mutex_unlock(&outMutex_);
    return QueueResult::kQueued;
  }
  if (known) {
    pthread_mutex_unlock(&outMutex_);
    return QueueResult::kSkipped;
  }
  // One text larger than the byte bound still goes out when nothing else waits.
  if (outgoing_.size() >= queuedTexts_ || (outgoingBytes_ > 0 && outgoingBytes_ + text->size() > queuedBytes_)) {
    pthread_mutex_unlock(&outMutex_);
    // What the client sent before is still read.
    StopSending("Output overflow for " + LogName() + ": sending stopped", StopCause::kOverflow);
    return QueueResult::kOverflow;
  }
  if (destinators_ != nullptr && !destinators_->ChargeOutgoing(text->size())) {
    pthread_mutex_unlock(&outMutex_);
    return QueueResult::kNoRoom;
  }
  charged_ += text->size();
  heldBytes_ = charged_;
  // The send thread waits only on an empty list, so only the first text needs to wake it.
  const bool wasEmpty = outgoing_.empty();
  outgoing_.push_back(Outgoing{text, kind});
  outgoingBytes_ += text->size();
  if (pending != nullptr && !part) *pending = true;
  // A reference into the deque stays valid as texts are appended; taking or dropping the list forgets it.
  if (slot >= 0) merged_[slot] = &outgoing_.back();
  pthread_mutex_unlock(&outMutex_);
  // After the unlock: signalled under the mutex, the send thread would wake, find it held and sleep again.
  if (wasEmpty) pthread_cond_signal(&outCond_);
  return QueueResult::kQueued;
}

// ---- receiving ----

bool Comm::FrameOnPace(FramePace& pace) {
  const int64_t now = LinkNowNs();
  const bool crowding = input_ != nullptr && input_->Crowding(id_);
  const int64_t keptNs = crowding ? input_->KeptWaitingNs(id_) : 0;
  if (pace.Judge(now, 0, crowding, keptNs) == FramePace::Verdict::kOn) return true;
  // Bytes that came and wait to be read count too: when this thread is late, the client is not slow.
  int unread = 0;
  if (ioctl(socket_, FIONREAD, &unread) != 0 || unread < 0) unread = 0;
  const FramePace::Verdict verdict = pace.Judge(now, static_cast<size_t>(unread), crowding, keptNs);
  if (verdict == FramePace::Verdict::kOn) return true;
  EndForPace(pace, verdict, now, static_cast<size_t>(unread));
  return false;
}

void Comm::EndForPace(FramePace& pace, FramePace::Verdict verdict, int64_t now, size_t unread) {
  if (alive_.load()) {
    if (verdict == FramePace::Verdict::kIncomplete) {
      LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeError, 0,
               "Frame from %s incomplete after %lld ms: connection closed", LogName().c_str(),
               static_cast<long long>(pace.DeadlineMs()));
    } else if (verdict == FramePace::Verdict::kTooSlow) {
      LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeError, 0,
               "Frame from %s arriving too slowly (%zu bytes in the last %lld ms, at least %zu): connection closed",
               LogName().c_str(), pace.SpanBytes(now) + unread,
               static_cast<long long>(pace.SpanMs()), pace.SpanMinimum());
    } else if (verdict == FramePace::Verdict::kHolding) {
      LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeError, 0,
               "Frame from %s kept others waiting for room too long (%lld ms, at most %lld, %zu still to come): "
               "connection closed",
               LogName().c_str(), static_cast<long long>(pace.CrowdedHeldMs()),
               static_cast<long long>(pace.CrowdedHoldMs()), pace.StillToCome());
    } else {
      LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeError, 0,
               "Frame from %s arriving too slowly while others wait for room (%zu bytes in the last %lld ms, %zu "
               "still to come, in %lld ms at most): connection closed",
               LogName().c_str(), pace.CrowdedBytes(now), static_cast<long long>(pace.CrowdedRateMs()),
               pace.StillToCome(),
               static_cast<long long>(pace.CrowdedEndMs()));
    }
  }
  Close();
}

int Comm::AwaitClient(short events, int timeoutMs, short* revents) {
  if (!sending_.load() && !peerShut_) {
    if (!drain_) drain_.reset(new DrainPace(drainLimits_));
    const int64_t leftMs = (drain_->WaitNs() + 999999) / 1000000;
    if (leftMs <= 0) return kDrainOver;
    if (leftMs < timeoutMs) timeoutMs = static_cast<int>(leftMs);
  }
  struct pollfd watched = {socket_, events, 0};
  const int64_t startNs = LinkNowNs();
  const int ready = Env::KernelClock().PollUntil(&watched, 1, startNs + timeoutMs * 1000000LL);
  if (drain_ && !peerShut_) drain_->Waited(LinkNowNs() - startNs);
  *revents = ready > 0 ? watched.revents : 0;
  return ready;
}

ssize_t Comm::ReceiveNow(char* buffer, size_t length) {
  if (drain_ && !peerShut_ && drain_->BytesLeft() < length) length = drain_->BytesLeft();
  if (length == 0) return 0;
  const ssize_t got = recv(socket_, buffer, length, MSG_DONTWAIT);
  if (got > 0 && drain_) drain_->Read(static_cast<size_t>(got));
  return got;
}

ssize_t Comm::ReceiveSome(char* buffer, size_t length, FramePace* pace) {
  for (;;) {
    if (!FrameOnPace(*pace)) return -1;
    // Waits in slices so that the verdict follows the others' waits.
    const int64_t sliceMs = pace->WaitNs(LinkNowNs()) / 1000000;
    short revents = 0;
    int ready = AwaitClient(POLLIN, static_cast<int>(sliceMs < 1000 ? sliceMs : 1000), &revents);
    if (ready == kDrainOver) {
      Close();
      return -1;
    }
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    if (ready < 0) {
      Close();
      return -1;
    }
    ssize_t got = ReceiveNow(buffer, length);
    if (got > 0) {
      pace->Arrived(LinkNowNs(), static_cast<size_t>(got));
      return got;
    }
    if (got == 0) {
      Close();
      return -1;
    }
    if (errno != EINTR && errno != EAGAIN) {
      LogEvent(__FILE__, 4, "system", -1, "VexoXML", LogTypeEvent, 0, "Receive from %s failed (errno %d)",
               LogName().c_str(), errno);
      Close();
      return -1;
    }
  }
}

bool Comm::ReceiveAll(char* buffer, size_t length, FramePace* pace) {
  size_t done = 0;
  while (done < length) {
    ssize_t got = ReceiveSome(buffer + done, length - done, pace);
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

bool Comm::SkipBytes(size_t length, FramePace* pace) {
  char scrap[4096];
  while (length > 0) {
    size_t step = length < sizeof scrap ? length : sizeof scrap;
    if (!ReceiveAll(scrap, step, pace)) return false;
    length -= step;
  }
  return true;
}

bool Comm::ReceiveText(std::string* text, size_t length, size_t* charged, FramePace* pace) {
  while (text->size() < length) {
    const size_t held = text->size();
    const size_t step = length - held < frameGrowth_ ? length - held : frameGrowth_;
    if (input_ != nullptr && held + step > *charged) {
      // The bytes count against this connection's share before they are held; while the rest of the frame would
      // not fit, the connection is not read, so its sender waits. That wait is not the client's delay.
      const int64_t waitStartNs = LinkNowNs();
      const size_t draw = held + step - *charged;
      VnxInputQueues::Grant grant =
          input_->Draw(id_, draw, length - *charged, *charged > 0, [this] { return alive_.load(); });
      if (grant == VnxInputQueues::Grant::kTooLarge) {
        LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeError, 0,
                 "Frame of %zu bytes from %s refused (larger than the input share): connection closed", length,
                 LogName().c_str());
        Close();
      } else if (grant == VnxInputQueues::Grant::kGaveWay) {
        // It held more than its share while another's frame waited for room the longest a frame may.
        pace->Paused(LinkNowNs() - waitStartNs);
        pace->GaveWay(input_->KeptWaitingNs(id_));
        EndForPace(*pace, FramePace::Verdict::kHolding, LinkNowNs(), 0);
      }
      if (grant != VnxInputQueues::Grant::kGranted) return false;
      *charged += draw;
      pace->Paused(LinkNowNs() - waitStartNs);
    }
    if (text->capacity() < held + step) {
      // Doubling keeps the copies few; the announced length caps it, what has arrived bounds it.
      size_t grown = text->capacity() * 2 > held + step ? text->capacity() * 2 : held + step;
      text->reserve(grown < length ? grown : length);
    }
    text->resize(held + step);
    ssize_t got = ReceiveSome(&(*text)[held], step, pace);
    text->resize(held + static_cast<size_t>(got > 0 ? got : 0));
    if (got <= 0) return false;
  }
  return true;
}

Comm::Frame Comm::ReadFrame(std::string* text) {
  unsigned char prefix[4];
  FramePace pace(pace_, LinkNowNs());
  if (!ReceiveAll(reinterpret_cast<char*>(prefix), sizeof prefix, &pace)) return Frame::kClosed;
  const size_t length = DecodeVnxFrameLength(prefix);
  pace.SetLength(length);
  if (length > kVnxMaxFrameLength) {
    LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeError, 0,
             "Frame of %zu bytes from %s refused (limit %zu): connection closed", length, LogName().c_str(),
             kVnxMaxFrameLength);
    Close();
    return Frame::kClosed;
  }
  if (length <= kVnxHeaderLength) {
    LogDiscard(kDiscardShort, length, "");
    return SkipBytes(length, &pace) ? Frame::kNone : Frame::kClosed;
  }
  char header[kVnxHeaderLength];
  if (!ReceiveAll(header, sizeof header, &pace)) return Frame::kClosed;
  if (std::memcmp(header, kVnxHeader, kVnxHeaderLength) != 0) {
    char shown[4 * kVnxHeaderLength + 1];
    size_t at = 0;
    for (size_t i = 0; i < kVnxHeaderLength; ++i) {
      const unsigned char byte = static_cast<unsigned char>(header[i]);
      const bool plain = byte >= 32 && byte < 127 && byte != '\\';
      at += static_cast<size_t>(std::snprintf(shown + at, sizeof shown - at, plain ? "%c" : "\\x%02x", byte));
    }
    LogDiscard(HeaderFault(header), length, shown);
    return SkipBytes(length - kVnxHeaderLength, &pace) ? Frame::kNone : Frame::kClosed;
  }
  text->assign(header, kVnxHeaderLength);
  size_t charged = 0;
  if (ReceiveText(text, length, &charged, &pace) && CheckVnxFrameText(*text) == VnxFrameFault::kNone) {
    return Frame::kText;
  }
  if (alive_.load()) LogDiscard(kDiscardNul, length, "");
  if (input_ != nullptr) input_->Release(id_, charged);
  text->clear();
  text->shrink_to_fit();
  return alive_.load() ? Frame::kNone : Frame::kClosed;
}

Comm::Discard Comm::HeaderFault(const char* header) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(header);
  if (bytes[0] == '<' && bytes[1] == '?') return kDiscardDeclaration;
  if (bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) return kDiscardByteOrderMark;
  if (std::strchr(" \t\r\n", bytes[0]) != nullptr && bytes[0] != '\0') return kDiscardWhiteSpace;
  if (strncasecmp(header, kVnxHeader, kVnxHeaderLength) == 0) return kDiscardRootCase;
  return kDiscardHeader;
}

void Comm::LogDiscard(Discard cause, size_t length, const char* began) {
  static const char* const kCauses[] = {
      "it is too short to hold a message",
      "it begins with an XML declaration",
      "it begins with a byte-order mark",
      "it begins with white space",
      "its root is not \"VNX\" in upper case",
      "it does not begin with \"<VNX\"",
      "it holds a NUL byte",
  };
  // A client's developer learns of each cause at the default level; repeats are traced at level 2 only.
  const unsigned bit = 1u << cause;
  const bool first = (discardsLogged_ & bit) == 0;
  discardsLogged_ |= bit;
  LogEvent(__FILE__, first ? 1 : 2, "system", -1, "VexoXML", LogTypeError, 0,
           "Frame of %zu bytes from %s discarded: %s%s%s%s. A message is one text that begins with \"<VNX\", with "
           "nothing before it (no XML declaration, byte-order mark or white space)%s",
           length, LogName().c_str(), kCauses[cause], *began != '\0' ? " (\"" : "", began,
           *began != '\0' ? "\")" : "", first ? ". Told once for this connection" : "");
}

bool Comm::NamedByLook(const std::string& text, const DestinatorTable* destinators) {
  const VnxRootSource source =
      FindVnxRootSource(text, destinators != nullptr ? destinators->MaxNameLength() : text.size());
  if (!source.found || source.beyondLimit || DestinatorTable::MatchedName(source.value).empty()) return false;
  return destinators == nullptr || destinators->NameFits(source.value.size());
}

void Comm::HandleText(std::string text) {
  ParseAllowance::Hold parsing = parses_->Take(ParseAllowance::WorstCase(text.size(), kXmlMaxParsedItems));
  XmlParseReport report;
  IXML_Node* message = ImportXMLNode(text.c_str(), kXmlMaxParsedItems, &report);
  if (report.fault == XmlParseFault::kTooManyItems) {
    parsing.Release();
    // Refused whole, the connection kept: the processing thread never builds it either.
    LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeError, 0,
             "Message of %zu bytes from %s refused (more than %zu elements and attributes)", text.size(),
             LogName().c_str(), kXmlMaxParsedItems);
    ++messageCount_;
    if (input_ != nullptr) input_->Release(id_, text.size());
    return;
  }
  if (message != nullptr) {
    const char* source = message->GetAttributeStringRef("source");
    // A connection that can no longer send takes no name: the client's next connection may hold it.
    if (source != nullptr && !DestinatorTable::MatchedName(source).empty() && sending_.load()) {
      const bool bound =
          destinators_ == nullptr || destinators_->BindConnection(source, id_, message->GetChild(0));
      if (bound) {
        pthread_mutex_lock(&nameMutex_);
        if (sourceName_.empty()) sourceName_ = source;
        pthread_mutex_unlock(&nameMutex_);
        named_ = true;
      } else if (!nameRefusalLogged_) {
        nameRefusalLogged_ = true;
        LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeError, 0,
                 "Source name of %zu bytes from %s refused (limit %zu)", std::strlen(source), LogName().c_str(),
                 destinators_->MaxNameLength());
      }
    }
    DeleteXMLNode(message);
    parsing.Release();
  } else {
    parsing.Release();
    char eventName[64];
    std::snprintf(eventName, sizeof eventName, "Receive from %s", peerAddress_.c_str());
    LogEventWithName(__FILE__, 1, "system", -1, "VexoXML", LogTypeError, eventName, "Invalid XML Message: \"%.128s\"",
                     text.c_str());
  }
  ++messageCount_;
  // Waits while the processing loop is behind: the client's sends slow down instead of texts being lost.
  if (input_ != nullptr) {
    input_->PushReserved(VnxInput::kEthernet, id_, std::move(text), [this] { return alive_.load(); });
    // The connection ends once the rest is read, so no answer will reach the client.
    if (peerShut_ || !sending_.load()) input_->EndSender(id_);
  }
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
  const LogClientScope client(peerAddress_);
  while (alive_.load()) {
    // Once sending has stopped, what the client sent before is read, so that its requests that change the device
    // still run: to its end or an error once it has ended its side (nothing more can come), else within the drain's
    // bounds (a client still sending, held back while its answers waited, sends on as it is read), every wait for
    // its bytes counted, inside a frame too (AwaitClient). The device's own waits (room in the input, a parse) count
    // for none.
    short revents = 0;
    int ready = AwaitClient(POLLIN | POLLRDHUP, kReceivePollMs, &revents);
    if (ready == kDrainOver) {
      Close();
      break;
    }
    if (ready > 0) {
      if ((revents & POLLRDHUP) != 0) peerShut_ = true;
      // Set before any byte leaves the socket (PeerGone reads them in the other order).
      inHand_ = true;
      std::string text;
      if (ReadFrame(&text) == Frame::kText) {
        // Named from now on for the service, which may have to choose a connection to close meanwhile.
        if (sending_.load() && NamedByLook(text, destinators_)) sourceRead_ = true;
        HandleText(std::move(text));
        sourceRead_ = false;
      }
      inHand_ = false;
    } else if (ready < 0 && errno != EINTR) {
      Close();
    }
    CheckMessageRate();
  }
  // What it still has queued is marked, so that requests only answering it are dropped.
  if (input_ != nullptr) input_->EndSender(id_);
  LogEvent(__FILE__, 4, "system", -1, "VexoXML", LogTypeEvent, 851,
           "Terminated VexoXML connection - Client:[%s:%d] Service:[%s:%d]", peerAddress_.c_str(), peerPort_,
           serviceAddress_.c_str(), servicePort_);
}

void Comm::Receive() { ReceiveLoop(); }

// ---- sending ----

bool Comm::ReplaceMergedLocked(VnxLiveKind kind, const std::shared_ptr<const std::string>& text) {
  const int slot = MergedSlot(kind);
  if (slot < 0 || merged_[slot] == nullptr) return false;
  Outgoing* waiting = merged_[slot];
  const size_t before = waiting->text != nullptr ? waiting->text->size() : 0;
  const size_t after = text != nullptr ? text->size() : 0;
  if (after > before) {
    if (destinators_ != nullptr && !destinators_->ChargeOutgoing(after - before)) return false;
    charged_ += after - before;
    heldBytes_ = charged_;
  } else {
    UnchargeLocked(before - after);
  }
  outgoingBytes_ = outgoingBytes_ - before + after;
  waiting->text = text;
  waiting->kind = kind;
  return true;
}

bool Comm::TakeOutgoing() {
  pthread_mutex_lock(&outMutex_);
  if (!alive_.load() || !sending_.load() || outgoing_.empty()) {
    pthread_mutex_unlock(&outMutex_);
    return false;
  }
  for (Outgoing& item : outgoing_) {
    if (item.kind == VnxLiveKind::kLiveImage) liveImagePending_ = false;
    if (item.kind == VnxLiveKind::kLiveOsd) liveOsdPending_ = false;
    // A state, mask or tuning replaced by nothing leaves no text.
    if (item.text == nullptr) continue;
    if (MergedSlot(item.kind) == 0) lastState_ = item.text;
    batch_.push_back(Sending{std::move(item.text), true});
  }
  outgoing_.clear();
  outgoingBytes_ = 0;
  for (Outgoing*& merged : merged_) merged = nullptr;
  EndLackLocked();
  const bool roomCame = RoomCameLocked();
  pthread_mutex_unlock(&outMutex_);
  if (roomCame && input_ != nullptr) input_->WakeConsumer();
  return true;
}

void Comm::Handed(size_t bytes) {
  pthread_mutex_lock(&outMutex_);
  handed_ += bytes;
  UnchargeLocked(bytes);
  EndLackLocked();
  const bool roomCame = RoomCameLocked();
  pthread_mutex_unlock(&outMutex_);
  if (roomCame && input_ != nullptr) input_->WakeConsumer();
}

bool Comm::HandBatch(int64_t nowNs) {
  unsigned char prefixes[kSendSliceTexts][4];
  struct iovec parts[2 * kSendSliceTexts];
  while (!batch_.empty()) {
    // The first text may be out in part: its frame goes on from where the link stopped.
    size_t count = 0;
    size_t offered = 0;
    for (size_t i = 0; i < batch_.size() && i < kSendSliceTexts; ++i) {
      const std::string& text = *batch_[i].text;
      EncodeVnxFrameLength(static_cast<uint32_t>(text.size()), prefixes[i]);
      const size_t done = i == 0 ? frameDone_ : 0;
      const size_t prefixDone = done < 4 ? done : 4;
      parts[count++] = {prefixes[i] + prefixDone, 4 - prefixDone};
      const size_t textDone = done - prefixDone;
      parts[count++] = {const_cast<char*>(text.data()) + textDone, text.size() - textDone};
      offered += 4 - prefixDone + text.size() - textDone;
    }
    const ssize_t took = link_->SendNow(parts, count);
    if (took < 0) {
      const int error = errno;
      char cause[160];
      std::snprintf(cause, sizeof cause, "the send failed (%zu texts waiting, error=%d)", batch_.size(), error);
      StopSending("Sending to " + LogName() + " stopped: " + cause, StopCause::kFailed);
      return false;
    }
    if (took == 0) return true;
    linked_ += static_cast<uint64_t>(took);
    lastSendNs_ = nowNs;
    // The kernel holds them now: they leave the list's charge as they go, so room comes as the client reads.
    size_t left = static_cast<size_t>(took);
    size_t texts = 0;
    while (left > 0) {
      const Sending& first = batch_.front();
      const size_t frame = 4 + first.text->size();
      const size_t step = frame - frameDone_ < left ? frame - frameDone_ : left;
      const size_t prefixBefore = frameDone_ < 4 ? 4 - frameDone_ : 0;
      if (first.charged) texts += step > prefixBefore ? step - prefixBefore : 0;
      frameDone_ += step;
      left -= step;
      if (frameDone_ == frame) {
        batch_.pop_front();
        frameDone_ = 0;
      }
    }
    if (texts > 0) Handed(texts);
    if (static_cast<size_t>(took) < offered) return true;
  }
  return true;
}

Comm::SendWait Comm::SendPass() {
  SendWait wait;
  if (!alive_.load() || !sending_.load()) {
    batch_.clear();  // Close and StopSending gave back every byte
    return wait;
  }
  const int64_t now = LinkNowNs();
  const bool fresh = batch_.empty();
  if (fresh) {
    frameDone_ = 0;
    TakeOutgoing();
    // A keep-alive only when nothing else goes: it is not charged, and the client takes it like any text.
    if (batch_.empty() && now - lastSendNs_ >= kKeepAliveNs) batch_.push_back(Sending{KeepAliveText(), false});
  }
  if (!HandBatch(now)) {
    batch_.clear();
    return wait;
  }
  // What the client's side has taken: the link's bytes less those it has not acknowledged. The stall counts from
  // its last byte taken, or from when texts began to wait for the kernel: while none wait, the client is not late,
  // whatever the kernel still holds for it. So the kernel is asked only while texts wait: the pass that handed
  // everything (every answer's) costs no question, and the next pass that leaves texts waiting begins afresh.
  if (batch_.empty()) {
    takenNs_ = now;
    wait.what = SendWait::kText;
    wait.untilNs = lastSendNs_ + kKeepAliveNs;
    return wait;
  }
  size_t unacknowledged = 0;
  const bool told = link_->Unacknowledged(&unacknowledged);
  const uint64_t taken = told ? linked_ - (unacknowledged < linked_ ? unacknowledged : linked_) : takenSeen_;
  if (!told || taken != takenSeen_ || fresh) {
    takenSeen_ = taken;
    takenNs_ = now;
  }
  if (now - takenNs_ >= kSendStallNs) {
    char cause[200];
    std::snprintf(cause, sizeof cause,
                  "it took no byte for %d s (%zu bytes it has not acknowledged, %zu texts waiting to be sent)",
                  kSendTimeoutSec, unacknowledged, batch_.size());
    StopSending("Sending to " + LogName() + " stopped: " + cause, StopCause::kStalled);
    batch_.clear();
    return SendWait();
  }
  wait.what = SendWait::kRoom;
  const int64_t verdict = takenNs_ + kSendStallNs;
  wait.untilNs = now + kSendLookNs < verdict ? now + kSendLookNs : verdict;
  return wait;
}

void Comm::SendLoop() {
  const LogClientScope client(peerAddress_);
  for (;;) {
    const SendWait wait = SendPass();
    if (wait.what == SendWait::kStopped) break;
    if (wait.what == SendWait::kRoom) {
      // Woken by room in the kernel, by a stop (Close and StopSending shut the socket, which makes it writable)
      // or by the next look at what the client's side took.
      const int64_t leftNs = wait.untilNs - LinkNowNs();
      if (leftNs > 0) {
        struct pollfd watched = {socket_, POLLOUT, 0};
        poll(&watched, 1, static_cast<int>((leftNs + 999999) / 1000000));
      }
      continue;
    }
    pthread_mutex_lock(&outMutex_);
    while (alive_.load() && sending_.load() && outgoing_.empty() && LinkNowNs() < wait.untilNs) {
      Env::KernelClock().WaitUntil(&outCond_, &outMutex_, wait.untilNs);
    }
    pthread_mutex_unlock(&outMutex_);
  }
  ThreadEnded();
}
