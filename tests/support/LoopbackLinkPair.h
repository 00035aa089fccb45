// A TCP link on 127.0.0.1 (a port the kernel picks) with small kernel buffers and segments, so that the kernel takes a
// text of a few KiB in part: the device's end (for a connection, which owns it) and the client's, and whether it rests.
#pragma once

#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

class LoopbackLinkPair {
 public:
  // What the link's kernel buffers are asked to hold (the kernel doubles the figures for its bookkeeping) and its
  // segments' size.
  static constexpr int kSendBufferBytes = 4096;
  static constexpr int kReceiveBufferBytes = 4096;
  static constexpr int kSegmentBytes = 512;

  LoopbackLinkPair() = default;
  LoopbackLinkPair(const LoopbackLinkPair&) = delete;
  LoopbackLinkPair& operator=(const LoopbackLinkPair&) = delete;
  // The client's end goes at once (a reset, so that no port waits); the device's is its connection's to close.
  ~LoopbackLinkPair() {
    if (client_ >= 0) {
      const struct linger reset = {1, 0};
      setsockopt(client_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      close(client_);
    }
    if (listener_ >= 0) close(listener_);
  }

  // Connects the two ends, the device's set up as the service does (no delay for small texts); false when the kernel
  // refuses a step.
  bool Open() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) return false;
    const int segment = kSegmentBytes;
    struct sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (setsockopt(listener_, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment) != 0 ||
        bind(listener_, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 4) != 0 || getsockname(listener_, reinterpret_cast<struct sockaddr*>(&address), &length) != 0) {
      return false;
    }
    client_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client_ < 0) return false;
    const int receive = kReceiveBufferBytes;
    if (setsockopt(client_, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment) != 0 ||
        setsockopt(client_, SOL_SOCKET, SO_RCVBUF, &receive, sizeof receive) != 0 ||
        connect(client_, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) != 0) {
      return false;
    }
    device_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    const int on = 1;
    if (device_ < 0 || setsockopt(device_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) return false;
    // Once connect and accept have returned, the handshake is over.
    return Count(&handshake_);
  }

  // Shrinks the device's send buffer to its small size: after the connection set its own sizes.
  bool ShrinkSendBuffer() {
    const int send = kSendBufferBytes;
    return setsockopt(device_, SOL_SOCKET, SO_SNDBUF, &send, sizeof send) == 0;
  }

  int Device() const { return device_; }
  int Client() const { return client_; }

  // Waits on the real clock (limit at most) until the link is at rest: every segment either end sent has reached the
  // other, and the client's side has acknowledged every byte the device's kernel sent (loopback acknowledges at once,
  // or within the client's delay for acknowledgements). False when it never rests.
  bool AtRest(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      Counts now;
      if (!Count(&now)) return false;
      if (now.inFlight == 0 && now.towardClient == handshake_.towardClient &&
          now.towardDevice == handshake_.towardDevice) {
        return true;
      }
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

 private:
  // What is on its way: the device's bytes sent and not yet acknowledged, and the segments each end sent that the
  // other has not counted in (the handshake leaves gaps of its own). False when the kernel does not tell.
  struct Counts {
    int inFlight = 0;
    uint32_t towardClient = 0;
    uint32_t towardDevice = 0;
  };
  bool Count(Counts* counts) const {
    int queued = 0;
    int unsent = 0;
    struct tcp_info ours;
    struct tcp_info theirs;
    socklen_t oursLength = sizeof ours;
    socklen_t theirsLength = sizeof theirs;
    if (ioctl(device_, SIOCOUTQ, &queued) != 0 || ioctl(device_, SIOCOUTQNSD, &unsent) != 0 ||
        getsockopt(device_, IPPROTO_TCP, TCP_INFO, &ours, &oursLength) != 0 ||
        getsockopt(client_, IPPROTO_TCP, TCP_INFO, &theirs, &theirsLength) != 0) {
      return false;
    }
    counts->inFlight = queued - unsent;
    counts->towardClient = ours.tcpi_segs_out - theirs.tcpi_segs_in;
    counts->towardDevice = theirs.tcpi_segs_out - ours.tcpi_segs_in;
    return true;
  }

  int listener_ = -1;
  int device_ = -1;
  int client_ = -1;
  Counts handshake_;
};
