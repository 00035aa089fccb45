// The connection's send pass over its own link, a real TCP link on 127.0.0.1 (a port the kernel picks) with small
// kernel buffers, so that the kernel takes texts in part: what the client reads is every text, whole, once, in order.
#include "messaging/OutgoingLink.h"

#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TempRoot.h"
#include "foundation/ManualTimeSource.h"
#include "messaging/Comm.h"
#include "messaging/VnxFrame.h"

namespace {

// What the link's kernel buffers are asked to hold (the kernel doubles the figures for its bookkeeping) and its
// segments' size: small, so that a text of a few KiB goes in several parts.
constexpr int kSendBufferBytes = 4096;
constexpr int kReceiveBufferBytes = 4096;
constexpr int kSegmentBytes = 512;

// What is on its way on a link: the device's bytes sent and not yet acknowledged, and the segments each end sent
// that the other has not counted in (the handshake leaves gaps of its own). False when the kernel does not tell.
struct LinkCounts {
  int inFlight = 0;
  uint32_t towardClient = 0;
  uint32_t towardDevice = 0;
};
bool CountLink(int device, int client, LinkCounts* counts) {
  int queued = 0;
  int unsent = 0;
  struct tcp_info ours;
  struct tcp_info theirs;
  socklen_t oursLength = sizeof ours;
  socklen_t theirsLength = sizeof theirs;
  if (ioctl(device, SIOCOUTQ, &queued) != 0 || ioctl(device, SIOCOUTQNSD, &unsent) != 0 ||
      getsockopt(device, IPPROTO_TCP, TCP_INFO, &ours, &oursLength) != 0 ||
      getsockopt(client, IPPROTO_TCP, TCP_INFO, &theirs, &theirsLength) != 0) {
    return false;
  }
  counts->inFlight = queued - unsent;
  counts->towardClient = ours.tcpi_segs_out - theirs.tcpi_segs_in;
  counts->towardDevice = theirs.tcpi_segs_out - ours.tcpi_segs_in;
  return true;
}

// Distinct texts of those sizes, each told apart by its number.
std::vector<std::string> Texts(const std::vector<size_t>& sizes) {
  std::vector<std::string> texts;
  for (size_t i = 0; i < sizes.size(); ++i) {
    std::string text = "<VNX n=\"" + std::to_string(i) + "\" d=\"";
    text.append(sizes[i] > text.size() + 9 ? sizes[i] - text.size() - 9 : 0, static_cast<char>('a' + i % 26));
    texts.push_back(text + "\" />" + "</VNX>");
  }
  return texts;
}

// A link through a listener on 127.0.0.1, the device's end set up as the service does (no delay for small texts).
class LoopbackLink : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener_, 0);
    const int segment = kSegmentBytes;
    ASSERT_EQ(setsockopt(listener_, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment), 0);
    struct sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener_, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener_, 4), 0);
    ASSERT_EQ(getsockname(listener_, reinterpret_cast<struct sockaddr*>(&address), &length), 0);
    client_ = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(client_, 0);
    const int receive = kReceiveBufferBytes;
    ASSERT_EQ(setsockopt(client_, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment), 0);
    ASSERT_EQ(setsockopt(client_, SOL_SOCKET, SO_RCVBUF, &receive, sizeof receive), 0);
    ASSERT_EQ(connect(client_, reinterpret_cast<const struct sockaddr*>(&address), sizeof address), 0);
    device_ = accept(listener_, nullptr, nullptr);
    ASSERT_GE(device_, 0);
    const int on = 1;
    ASSERT_EQ(setsockopt(device_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on), 0);
    // Once connect and accept have returned, the handshake is over.
    ASSERT_TRUE(CountLink(device_, client_, &handshake_));
    Comm::Params params;
    params.socket = device_;
    params.id = 1;
    params.peerAddress = "127.0.0.1";
    comm_ = std::make_unique<Comm>(params);
    // After the connection's own sizes: a few KiB fill the device's kernel.
    const int send = kSendBufferBytes;
    ASSERT_EQ(setsockopt(device_, SOL_SOCKET, SO_SNDBUF, &send, sizeof send), 0);
  }
  void TearDown() override {
    comm_.reset();
    const struct linger reset = {1, 0};
    if (client_ >= 0) {
      setsockopt(client_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      close(client_);
    }
    if (listener_ >= 0) close(listener_);
  }

  // Waits on the real clock (10 s at most) until the link is at rest: every segment either end sent has reached the
  // other, and the client's side has acknowledged every byte the device's kernel sent (loopback acknowledges at once,
  // or within the client's delay for acknowledgements). False when it never rests.
  bool AtRest() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      LinkCounts now;
      if (!CountLink(device_, client_, &now)) return false;
      if (now.inFlight == 0 && now.towardClient == handshake_.towardClient &&
          now.towardDevice == handshake_.towardDevice) {
        return true;
      }
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  // A new link whose connection has distinct texts of those sizes queued (sent).
  void Reopen(const std::vector<size_t>& sizes, std::vector<std::string>* sent) {
    TearDown();
    stream_.clear();
    read_ = 0;
    SetUp();
    *sent = Texts(sizes);
    for (const std::string& text : *sent) {
      ASSERT_EQ(comm_->Queue(std::make_shared<const std::string>(text), VnxLiveKind::kOther, false),
                Comm::QueueResult::kQueued);
    }
  }

  // What the client's kernel has taken in all: read, or waiting to be read.
  uint64_t Taken() {
    int unread = 0;
    return read_ + (ioctl(client_, FIONREAD, &unread) == 0 && unread > 0 ? static_cast<uint64_t>(unread) : 0);
  }

  // The client reads at most bytes; the texts of the frames it now holds whole are added to texts. False (with a
  // failure) when a frame's length is no text's.
  bool Read(size_t bytes, std::vector<std::string>* texts) {
    char buffer[8192];
    while (bytes > 0) {
      const ssize_t got = recv(client_, buffer, std::min(bytes, sizeof buffer), MSG_DONTWAIT);
      if (got <= 0) break;
      stream_.append(buffer, static_cast<size_t>(got));
      read_ += static_cast<uint64_t>(got);
      bytes -= static_cast<size_t>(got);
    }
    size_t at = 0;
    while (stream_.size() - at >= 4) {
      const uint32_t length = DecodeVnxFrameLength(reinterpret_cast<const unsigned char*>(stream_.data() + at));
      if (length > 1024 * 1024) {
        ADD_FAILURE() << "a frame of " << length << " bytes came, larger than any text sent";
        return false;
      }
      if (stream_.size() - at - 4 < length) break;
      texts->push_back(stream_.substr(at + 4, length));
      at += 4 + length;
    }
    stream_.erase(0, at);
    return true;
  }

  ManualTimeSource clock_;
  ScopedClocks clocks_{&clock_};
  int listener_ = -1;
  int device_ = -1;
  int client_ = -1;
  LinkCounts handshake_;
  std::unique_ptr<Comm> comm_;
  std::string stream_;  // read, from the first frame not yet whole
  uint64_t read_ = 0;
};

// The kernel takes a text in part whenever its buffers lack room for the rest: the send pass goes on from where the
// kernel stopped, so the client reads each text whole, once and in order, and a client reading all the time keeps its
// sending. Read in steps of 100 ms on the device's clock.
TEST_F(LoopbackLink, EveryTextReachesTheClientWholeOnceAndInOrder) {
  struct Case {
    const char* what;
    std::vector<size_t> sizes;
    size_t readPerStep;
  };
  std::vector<size_t> mixed;
  for (size_t i = 0; i < 40; ++i) mixed.push_back(i % 3 == 0 ? 7000 + 13 * i : 60 + 41 * i);
  const std::vector<Case> cases = {
      {"many small texts, read a little at a time", std::vector<size_t>(120, 100), 700},
      {"texts larger than the kernel holds each way", std::vector<size_t>(6, 20000), 6000},
      {"sizes that end anywhere in a segment", mixed, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> sent;
    ASSERT_NO_FATAL_FAILURE(Reopen(c.sizes, &sent));
    std::vector<std::string> got;
    for (int step = 0; step < 2000 && got.size() < sent.size(); ++step) {
      comm_->SendPass();
      ASSERT_TRUE(AtRest());
      ASSERT_TRUE(Read(c.readPerStep, &got));
      ASSERT_TRUE(AtRest());
      clock_.AdvanceMs(100);
      ASSERT_TRUE(comm_->Reachable()) << "stopped at step " << step;
      ASSERT_LE(got.size(), sent.size());
      for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i], sent[i]) << "text " << i << " of " << sent.size();
      }
    }
    EXPECT_EQ(got.size(), sent.size());
  }
}

// A client whose kernel takes nothing while texts wait has its sending stopped 10 s after it took its last byte, as
// the device's kernel tells it (bytes its own kernel takes meanwhile, into a buffer grown, are not the client's),
// neither sooner nor more than a pass later; what it took is the texts' beginning.
TEST_F(LoopbackLink, AClientWhoseKernelTakesNothingIsStoppedTenSecondsAfterItsLastByte) {
  struct Case {
    const char* what;
    int64_t readAtMs;  // the client reads once, what its kernel holds (-1: never)
    int64_t growAtMs;  // the device's send buffer grows to take many texts more (-1: never)
  };
  const Case cases[] = {{"it never reads", -1, -1},
                        {"it reads once 4 s in", 4000, -1},
                        {"the device's kernel takes more 5 s in", -1, 5000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> sent;
    ASSERT_NO_FATAL_FAILURE(Reopen(std::vector<size_t>(20, 5000), &sent));
    std::vector<std::string> got;
    const int64_t startNs = clock_.MonotonicNs();
    int64_t lastTakenMs = 0;
    uint64_t taken = 0;
    int64_t stoppedMs = -1;
    for (int64_t ms = 0; ms <= 30000 && stoppedMs < 0; ms += 100) {
      if (ms == c.readAtMs) {
        ASSERT_TRUE(Read(1 << 20, &got));
      }
      if (ms == c.growAtMs) {
        const int grown = 16 * kSendBufferBytes;
        ASSERT_EQ(setsockopt(device_, SOL_SOCKET, SO_SNDBUF, &grown, sizeof grown), 0);
      }
      ASSERT_TRUE(AtRest());
      comm_->SendPass();
      ASSERT_TRUE(AtRest());
      if (Taken() != taken) {
        taken = Taken();
        lastTakenMs = ms;
      }
      if (!comm_->Reachable()) stoppedMs = (clock_.MonotonicNs() - startNs) / 1000000;
      clock_.AdvanceMs(100);
    }
    EXPECT_EQ(comm_->SendingStop(), Comm::StopCause::kStalled);
    EXPECT_GE(stoppedMs, lastTakenMs + Comm::kSendTimeoutSec * 1000);
    EXPECT_LE(stoppedMs, lastTakenMs + Comm::kSendTimeoutSec * 1000 + 100);
    ASSERT_TRUE(Read(1 << 20, &got));
    ASSERT_LE(got.size(), sent.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i], sent[i]) << "text " << i;
    }
  }
}

}  // namespace
