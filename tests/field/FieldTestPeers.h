// Loopback peers for the field channel tests: a TCP client that speaks Diaser frames, a raw pseudo-terminal pair
// for the serial line, and helpers that count the process's open descriptors. Every wait is bounded by a
// condition, never a fixed sleep.
#pragma once
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackSocket.h"
#include "field/DiaserFrame.h"

// Open descriptors of this process.
inline int OpenDescriptorCount() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  closedir(dir);
  return count - 1;  // the directory's own descriptor
}

// A pseudo-terminal pair in raw mode on both ends, standing for a serial line: *line for the test, *device for
// the code under test (opened again by name). False when none could be made.
inline bool OpenRawLine(int* line, int* device) {
  if (openpty(line, device, nullptr, nullptr, nullptr) != 0) return false;
  termios raw;
  for (int fd : {*line, *device}) {
    tcgetattr(fd, &raw);
    cfmakeraw(&raw);
    tcsetattr(fd, TCSANOW, &raw);
  }
  return true;
}

// A TCP socket listening on 127.0.0.1 and a kernel-picked port (its port in *port); nobody accepts unless the
// test does. -1 on failure.
inline int LoopbackListener(int* port, int backlog = 8) { return BindLoopback(SOCK_STREAM, port, backlog); }

// A loopback port on which nothing listens any more (connections to it are refused).
inline int ClosedLoopbackPort() {
  int port = 0;
  int fd = LoopbackListener(&port);
  if (fd >= 0) close(fd);
  return port;
}

class LoopbackTcpClient {
 public:
  LoopbackTcpClient() = default;
  ~LoopbackTcpClient() { Close(); }
  LoopbackTcpClient(const LoopbackTcpClient&) = delete;
  LoopbackTcpClient& operator=(const LoopbackTcpClient&) = delete;

  // receiveBuffer > 0 shrinks the socket's receive buffer (a peer that reads slowly).
  bool Connect(int port, int receiveBuffer = 0) {
    Close();
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      Close();
      return false;
    }
    return true;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    pending_.clear();
  }
  bool Send(const std::string& bytes) {
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  bool SendNoWait(const std::string& bytes) {
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(bytes.size());
  }
  // The next whole frame (STX ... ETX BCC), or "" when none came within ten real seconds.
  std::string ReadFrame() {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (true) {
      size_t etx = pending_.find(Diaser::kEtx);
      if (etx != std::string::npos && etx + 1 < pending_.size()) {
        std::string frame = pending_.substr(0, etx + 2);
        pending_.erase(0, etx + 2);
        return frame;
      }
      if (!Fill(limit)) return std::string();
    }
  }
  // Body of the next frame, "" when none came.
  std::string ReadBody() {
    std::string frame = ReadFrame();
    std::string body;
    if (!ExtractDiaserBody(frame, &body)) return std::string();
    return body;
  }
  // True when the server closed the connection (within ten real seconds).
  bool WaitClosed() {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Fill(limit)) {
    }
    return closed_;
  }
  // Bytes received beyond the frames read so far, waiting at most waitMs real milliseconds for more.
  std::string Extra(int waitMs) {
    pollfd readable{fd_, POLLIN, 0};
    if (poll(&readable, 1, waitMs) > 0) {
      char buffer[4096];
      ssize_t n = recv(fd_, buffer, sizeof(buffer), MSG_DONTWAIT);
      if (n > 0) pending_.append(buffer, static_cast<size_t>(n));
    }
    return pending_;
  }
  int fd() const { return fd_; }

 private:
  bool Fill(std::chrono::steady_clock::time_point limit) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
    if (left.count() <= 0 || fd_ < 0) return false;
    pollfd readable{fd_, POLLIN, 0};
    if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    pending_.append(buffer, static_cast<size_t>(n));
    return true;
  }
  int fd_ = -1;
  bool closed_ = false;
  std::string pending_;
};

// A UDP peer on 127.0.0.1 and a kernel-picked port that records every datagram with its source port, and
// answers each with the Diaser acknowledgement while acknowledging is on.
class UdpPeer {
 public:
  UdpPeer() : fd_(BindLoopback(SOCK_DGRAM, &port_)) { thread_ = std::thread([this] { Loop(); }); }
  ~UdpPeer() {
    running_ = false;
    thread_.join();
    close(fd_);
  }
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;

  int Port() const { return port_; }
  void SetAcknowledge(bool on) { acknowledge_ = on; }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_.size();
  }
  std::string Frame(size_t i) {
    std::lock_guard<std::mutex> lock(mutex_);
    return i < frames_.size() ? frames_[i] : std::string();
  }
  int SourcePort(size_t i) {
    std::lock_guard<std::mutex> lock(mutex_);
    return i < ports_.size() ? ports_[i] : 0;
  }

 private:
  void Loop() {
    while (running_) {
      pollfd readable{fd_, POLLIN, 0};
      if (poll(&readable, 1, 20) <= 0) continue;
      char buffer[2048];
      sockaddr_in from{};
      socklen_t length = sizeof(from);
      ssize_t n = recvfrom(fd_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n <= 0) continue;
      if (acknowledge_) {
        std::string ack = BuildDiaserFrame("C!");
        sendto(fd_, ack.data(), ack.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
      }
      std::lock_guard<std::mutex> lock(mutex_);
      frames_.emplace_back(buffer, static_cast<size_t>(n));
      ports_.push_back(ntohs(from.sin_port));
    }
  }
  int port_ = 0;  // set by the descriptor's initialiser, so declared first
  int fd_ = -1;
  std::atomic<bool> running_{true};
  std::atomic<bool> acknowledge_{true};
  std::mutex mutex_;
  std::vector<std::string> frames_;
  std::vector<int> ports_;
  std::thread thread_;
};
