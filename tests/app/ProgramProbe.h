// What the end-to-end tests read of the program they started and how they reach it below the client library: its
// process id (its memory figures come from ProcessHoldings.h), raw sockets, frame lengths and counts in its log, a
// client that sends as fast as the device takes its bytes, and a small sanitizer quarantine for the program so
// that freed memory does not count as held. The quarantine is set from the test's own thread; the rest may be
// called from any.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "AppProcess.h"
#include "ProcessHoldings.h"

namespace app_test {

// The program started by this test process: the child whose command is "curbwarden"; -1 when none.
inline pid_t ProgramPid() {
  std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
  while (struct dirent* entry = proc ? readdir(proc.get()) : nullptr) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    const std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(curbwarden)") == std::string::npos) continue;
    int parent = 0;
    if (std::sscanf(stat.c_str() + close + 2, "%*c %d", &parent) == 1 && parent == getpid()) return pid;
  }
  return -1;
}

// A TCP connection to 127.0.0.1:port, -1 when refused.
inline int RawConnect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A TCP connection to 127.0.0.1:port from the local address given (another loopback address stands for another
// host); -1 when refused.
inline int ConnectFrom(const char* from, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, from, &local.sin_addr);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 &&
      connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    return fd;
  }
  if (fd >= 0) close(fd);
  return -1;
}

// The 4 length bytes of a frame of n text bytes, and a whole frame.
inline std::string VnxLength(uint32_t n) {
  std::string prefix(4, '\0');
  for (int i = 0; i < 4; ++i) prefix[i] = static_cast<char>(n >> (8 * i));
  return prefix;
}
inline std::string VnxFrameOf(const std::string& text) { return VnxLength(static_cast<uint32_t>(text.size())) + text; }

// Sends every byte (blocking); false once the connection fails.
inline bool SendAllBytes(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t sent = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    done += static_cast<size_t>(sent);
  }
  return true;
}

// Takes the first whole frame off the front of bytes, its text into text; false while bytes holds no whole frame.
inline bool TakeVnxFrame(std::string* bytes, std::string* text) {
  if (bytes->size() < 4) return false;
  size_t length = 0;
  for (int i = 3; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>((*bytes)[static_cast<size_t>(i)]);
  if (bytes->size() < 4 + length) return false;
  *text = bytes->substr(4, length);
  bytes->erase(0, 4 + length);
  return true;
}

// Reads frames until one holds needle (its text into frame when given); false when the connection ends or the
// deadline passes first. What came after that frame in the same read is dropped.
inline bool ReadUntil(int fd, const std::string& needle, std::chrono::steady_clock::time_point limit,
                      std::string* frame = nullptr) {
  std::string bytes;
  std::string text;
  for (;;) {
    while (TakeVnxFrame(&bytes, &text)) {
      if (text.find(needle) != std::string::npos) {
        if (frame != nullptr) *frame = text;
        return true;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
    pollfd readable = {fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[16384];
    const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    bytes.append(chunk, static_cast<size_t>(got));
  }
}

// One HTTP exchange with the program on 127.0.0.1:port from the local address given: the whole reply ("" when
// nobody answered within 10 s).
inline std::string ExchangeFrom(const char* from, int port, const std::string& request) {
  const int fd = ConnectFrom(from, port);
  std::string reply;
  if (fd >= 0 && SendAllBytes(fd, request)) {
    char buffer[4096];
    pollfd readable{fd, POLLIN, 0};
    while (poll(&readable, 1, 10000) > 0) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      reply.append(buffer, static_cast<size_t>(n));
    }
  }
  if (fd >= 0) close(fd);
  return reply;
}

// Bytes the connections have sent that their peer has not yet acknowledged.
inline size_t UnsentBytes(const std::vector<int>& fds) {
  size_t unsent = 0;
  for (int fd : fds) {
    int queued = 0;
    if (ioctl(fd, SIOCOUTQ, &queued) == 0 && queued > 0) unsent += static_cast<size_t>(queued);
  }
  return unsent;
}

// piece, times times over (a message of many commands).
inline std::string Repeat(const std::string& piece, size_t times) {
  std::string text;
  text.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// How often needle occurs in text (a log, say).
inline size_t CountIn(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

// A client of its own host that sends its requests in turn, over and over, as fast as the device takes its bytes,
// and reads whatever comes back, so that its answers never stop it; each whole text read goes to heard (on the
// reading thread) when one is given.
class Flooder {
 public:
  Flooder(const char* address, int port, const std::vector<std::string>& texts,
          std::function<void(const std::string& text)> heard = nullptr)
      : fd_(ConnectFrom(address, port)), heard_(std::move(heard)) {
    for (int i = 0; i < 512; ++i) {
      for (const std::string& text : texts) batch_ += VnxFrameOf(text);
    }
    frames_ = 512 * texts.size();
    if (fd_ < 0 || texts.empty()) return;
    reader_ = std::thread([this] { Read(); });
    writer_ = std::thread([this] { Write(); });
  }
  ~Flooder() { Stop(); }
  Flooder(const Flooder&) = delete;
  Flooder& operator=(const Flooder&) = delete;
  bool Connected() const { return fd_ >= 0; }
  // Requests whose bytes the kernel took from it.
  size_t Sent() const { return sentBytes_.load() * frames_ / batch_.size(); }
  // Stops sending and reading (the connection closes).
  void Stop() {
    stop_ = true;
    if (writer_.joinable()) writer_.join();
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  void Write() {
    size_t at = 0;
    while (!stop_.load()) {
      pollfd writable{fd_, POLLOUT, 0};
      if (poll(&writable, 1, 100) <= 0) continue;
      const ssize_t put = send(fd_, batch_.data() + at, batch_.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (put <= 0) return;
      sentBytes_ += static_cast<size_t>(put);
      at = (at + static_cast<size_t>(put)) % batch_.size();
    }
  }
  void Read() {
    std::vector<char> buffer(65536);
    std::string pending;
    std::string text;
    while (!stop_.load()) {
      pollfd readable{fd_, POLLIN, 0};
      if (poll(&readable, 1, 200) <= 0) continue;
      const ssize_t got = recv(fd_, buffer.data(), buffer.size(), 0);
      if (got <= 0) return;
      if (!heard_) continue;
      pending.append(buffer.data(), static_cast<size_t>(got));
      while (TakeVnxFrame(&pending, &text)) heard_(text);
    }
  }

  int fd_;
  std::function<void(const std::string& text)> heard_;
  std::string batch_;
  size_t frames_ = 1;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> sentBytes_{0};
  std::thread reader_;
  std::thread writer_;
};

// A host that tries to hold a service's connections by connecting again and again: count connection attempts from
// one local address to 127.0.0.1:port, each sending opening once connected and then nothing, kept open until the
// program answers or ends it and then opened anew at once. Runs on a thread of its own until destroyed.
class ReconnectingFlood {
 public:
  ReconnectingFlood(const char* from, int port, std::string opening, size_t count)
      : from_(from), port_(port), opening_(std::move(opening)), attempts_(count, -1) {
    thread_ = std::thread([this] { Run(); });
  }
  ~ReconnectingFlood() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : attempts_) {
      if (fd >= 0) close(fd);
    }
  }
  ReconnectingFlood(const ReconnectingFlood&) = delete;
  ReconnectingFlood& operator=(const ReconnectingFlood&) = delete;
  // Attempts opened and attempts the program answered or ended, since the start.
  uint64_t Opened() const { return opened_.load(); }
  uint64_t Ended() const { return ended_.load(); }

 private:
  int Open() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    // The port is picked at the connect, for this destination alone: the flood's ports last as long as it goes on.
    const int on = 1;
    setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from_.c_str(), &local.sin_addr);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port_));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS)) {
      close(fd);
      return -1;
    }
    opened_ += 1;
    return fd;
  }
  void Run() {
    std::vector<bool> sent(attempts_.size(), false);
    std::vector<pollfd> watched(attempts_.size());
    while (!stop_.load()) {
      for (size_t i = 0; i < attempts_.size(); ++i) {
        if (attempts_[i] < 0) {
          attempts_[i] = Open();
          sent[i] = false;
        }
        watched[i] = {attempts_[i], static_cast<short>(sent[i] ? POLLIN : POLLOUT), 0};
      }
      if (poll(watched.data(), watched.size(), 50) <= 0) continue;
      for (size_t i = 0; i < attempts_.size(); ++i) {
        const short events = watched[i].revents;
        if (events == 0 || attempts_[i] < 0) continue;
        bool over = (events & (POLLERR | POLLHUP | POLLNVAL)) != 0;
        if (!over && !sent[i]) {
          over = send(attempts_[i], opening_.data(), opening_.size(), MSG_NOSIGNAL) !=
                 static_cast<ssize_t>(opening_.size());
          sent[i] = true;
        } else if (!over) {
          // Whatever the program says (a refusal, a time-out) ends the attempt.
          over = true;
        }
        if (over) {
          close(attempts_[i]);
          attempts_[i] = -1;
          ended_ += 1;
        }
      }
    }
  }

  std::string from_;
  int port_;
  std::string opening_;
  std::vector<int> attempts_;  // the flood's thread alone
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> opened_{0};
  std::atomic<uint64_t> ended_{0};
  std::thread thread_;
};

// Sets a small sanitizer quarantine for the programs started while it lives (the quarantine would keep freed
// texts resident and hide what the program itself holds); the environment is restored after.
class SmallSanitizerQuarantine {
 public:
  SmallSanitizerQuarantine() {
    const char* options = std::getenv("ASAN_OPTIONS");
    saved_ = options != nullptr ? options : "";
    had_ = options != nullptr;
    setenv("ASAN_OPTIONS", (saved_ + (saved_.empty() ? "" : ":") + "quarantine_size_mb=4").c_str(), 1);
  }
  ~SmallSanitizerQuarantine() {
    if (had_) {
      setenv("ASAN_OPTIONS", saved_.c_str(), 1);
    } else {
      unsetenv("ASAN_OPTIONS");
    }
  }
  SmallSanitizerQuarantine(const SmallSanitizerQuarantine&) = delete;
  SmallSanitizerQuarantine& operator=(const SmallSanitizerQuarantine&) = delete;

 private:
  std::string saved_;
  bool had_ = false;
};

}  // namespace app_test
