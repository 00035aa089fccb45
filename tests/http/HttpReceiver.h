// A notification receiver for the tests: an HTTP listener on 127.0.0.1 at a kernel port that records every
// request it reads and answers with the status the test sets, for every path or for one request path (0: closes
// without an answer, -1: stays silent until the sender closes), its status line whole or in two segments.
// StopListening closes the port (connections are refused) and Listen opens the same port again. HandleSideBySide
// makes it a receiver that handles each connection on a thread of its own, where a later request may overtake one
// still being handled.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "WaitFor.h"

class HttpReceiver {
 public:
  HttpReceiver() {
    Listen();
    thread_ = std::thread([this] { Loop(); });
  }
  ~HttpReceiver() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
      handledCond_.notify_all();
    }
    thread_.join();
    for (std::thread& handler : handlers_) handler.join();
    close(listen_.exchange(-1));
  }
  // Opens the listening port: a kernel-chosen one the first time, the same one again after StopListening.
  void Listen() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port_));
    bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address));
    listen(fd, 16);
    socklen_t size = sizeof(address);
    getsockname(fd, reinterpret_cast<struct sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    listen_ = fd;
  }
  void StopListening() {
    std::lock_guard<std::mutex> lock(acceptMutex_);
    close(listen_.exchange(-1));
  }
  HttpReceiver(const HttpReceiver&) = delete;
  HttpReceiver& operator=(const HttpReceiver&) = delete;

  int Port() const { return port_; }
  // Each connection on a thread of its own, as a busy receiver handles them: the connections that come within
  // kQuietMs of each other are recorded and answered once none came for kQuietMs, the latest first. Requests sent
  // without waiting for each other's answer are thus recorded in the other order.
  void HandleSideBySide() { sideBySide_ = true; }
  void SetStatus(int status) { status_ = status; }
  // The body of every answer from now on (none at first).
  void SetBody(const std::string& body) {
    std::lock_guard<std::mutex> lock(mutex_);
    body_ = body;
  }
  // Answers "HTTP/1.1 20" first and the rest of its answer 300 ms later.
  void SplitStatusLine(bool split) { splitStatusLine_ = split; }
  // The status for requests to that path ("status" for "POST /status ..."), before the one of SetStatus.
  void SetStatusFor(const std::string& path, int status) {
    std::lock_guard<std::mutex> lock(mutex_);
    statusFor_["/" + path] = status;
  }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // The request lines ("POST /status HTTP/1.1") of everything received so far.
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    for (const std::string& request : Requests()) lines.push_back(request.substr(0, request.find("\r\n")));
    return lines;
  }
  bool WaitForCount(size_t count) {
    return WaitFor([&] { return Requests().size() >= count; });
  }

 private:
  void Loop() {
    while (!stop_) {
      int fd = -1;
      {
        std::lock_guard<std::mutex> lock(acceptMutex_);
        struct pollfd p = {listen_.load(), POLLIN, 0};
        if (p.fd >= 0 && poll(&p, 1, 20) > 0) fd = accept(p.fd, nullptr, nullptr);
      }
      if (fd < 0) {
        if (listen_.load() < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));  // not listening
        continue;
      }
      if (!sideBySide_.load()) {
        Handle(fd, kInLine);
        continue;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      const size_t index = accepted_++;
      waiting_.insert(index);
      lastAccept_ = std::chrono::steady_clock::now();
      handlers_.emplace_back([this, fd, index] { Handle(fd, index); });
    }
  }
  // Reads, records and answers one connection; index: its place in the accept order, kInLine when the loop
  // handles it itself.
  void Handle(int fd, size_t index) {
    std::string request = ReadRequest(fd);
    int status = status_.load();
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (index != kInLine) {
        for (;;) {
          const auto quiet = lastAccept_ + std::chrono::milliseconds(kQuietMs);
          const bool latest = waiting_.upper_bound(index) == waiting_.end();
          if (stop_.load() || (latest && std::chrono::steady_clock::now() >= quiet)) break;
          if (latest) {
            handledCond_.wait_until(lock, quiet);
          } else {
            handledCond_.wait(lock);
          }
        }
        waiting_.erase(index);
        handledCond_.notify_all();
      }
      requests_.push_back(request);
      size_t blank = request.find(' ');
      std::string path = request.substr(blank + 1, request.find(' ', blank + 1) - blank - 1);
      auto special = statusFor_.find(path);
      if (blank != std::string::npos && special != statusFor_.end()) status = special->second;
    }
    if (status > 0) {
      std::string body;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        body = body_;
      }
      std::string reply = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error") +
                          "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      size_t first = splitStatusLine_.load() ? 11 : reply.size();
      int on = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
      send(fd, reply.data(), first, MSG_NOSIGNAL);
      if (first < reply.size()) {
        // The rest of the status line in a later segment, as a slow or busy receiver sends it.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        send(fd, reply.data() + first, reply.size() - first, MSG_NOSIGNAL);
      }
    } else if (status < 0) {
      // Silent: wait for the sender to give up (or the test to end).
      char byte;
      while (!stop_) {
        struct pollfd q = {fd, POLLIN, 0};
        if (poll(&q, 1, 20) > 0 && recv(fd, &byte, 1, 0) <= 0) break;
      }
    }
    close(fd);
  }
  // Head, Content-Length bytes, and the four closing bytes every notification carries.
  std::string ReadRequest(int fd) {
    std::string data;
    char buffer[4096];
    size_t want = std::string::npos;
    while (data.size() < want) {
      struct pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) break;
      ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
      if (n <= 0) break;
      data.append(buffer, static_cast<size_t>(n));
      size_t head = data.find("\r\n\r\n");
      if (head != std::string::npos && want == std::string::npos) {
        size_t length = 0;
        size_t at = data.find("Content-Length: ");
        if (at != std::string::npos && at < head) length = std::stoul(data.substr(at + 16));
        want = head + 4 + length + 4;
      }
    }
    return data;
  }

  static constexpr size_t kInLine = static_cast<size_t>(-1);
  static constexpr int kQuietMs = 500;

  std::mutex acceptMutex_;  // held while polling the listening socket, so that it is not closed under the poll
  std::atomic<int> listen_{-1};
  int port_ = 0;
  std::map<std::string, int> statusFor_;
  std::string body_;  // under mutex_
  std::atomic<bool> stop_{false};
  std::atomic<int> status_{200};
  std::atomic<bool> splitStatusLine_{false};
  std::atomic<bool> sideBySide_{false};
  size_t accepted_ = 0;                // under mutex_, as the two below
  std::set<size_t> waiting_;           // accept places of the connections not yet recorded
  std::chrono::steady_clock::time_point lastAccept_;
  std::condition_variable handledCond_;
  std::vector<std::thread> handlers_;  // the accept loop's
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};
