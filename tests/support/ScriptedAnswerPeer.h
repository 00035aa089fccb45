// A peer on 127.0.0.1 (port picked by the kernel) for the plain-socket data push: each connection's request is read
// to its end and kept, then answered with the next scripted answer. Thread-safe; one connection at a time.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackSocket.h"

class ScriptedAnswerPeer {
 public:
  // Its bytes go in one write; then the peer closes, or with stall keeps the connection open until the client
  // closes it.
  struct Answer {
    std::string bytes;
    bool stall = false;
  };

  ScriptedAnswerPeer() : socket_(BindLoopback(SOCK_STREAM, &port_, 16)) {
    if (socket_ >= 0) thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedAnswerPeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (socket_ >= 0) close(socket_);
  }
  ScriptedAnswerPeer(const ScriptedAnswerPeer&) = delete;
  ScriptedAnswerPeer& operator=(const ScriptedAnswerPeer&) = delete;

  int Port() const { return socket_ >= 0 ? port_ : -1; }
  // Answers for the next requests, in order; once they are used up, "HTTP/1.1 200 OK" and a close.
  void Script(const Answer& answer) {
    std::lock_guard<std::mutex> hold(mutex_);
    script_.push_back(answer);
  }
  // The next request, once read, waits unanswered until Release().
  void HoldNext() {
    std::lock_guard<std::mutex> hold(mutex_);
    holdNext_ = true;
    released_ = false;
  }
  bool Held() {
    std::lock_guard<std::mutex> hold(mutex_);
    return holding_;
  }
  void Release() {
    std::lock_guard<std::mutex> hold(mutex_);
    released_ = true;
  }
  // The requests read so far, whole.
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> hold(mutex_);
    return requests_;
  }
  // Answers written so far.
  size_t Answered() {
    std::lock_guard<std::mutex> hold(mutex_);
    return answered_;
  }

 private:
  // Waits for the descriptor; false once the peer is stopping.
  bool Ready(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }

  // The head, Content-Length bytes of body and the four bytes the data push sends after its body: a close with
  // any of them unread would reset the connection and could cost the client the answer.
  static bool Whole(const std::string& request) {
    const size_t head = request.find("\r\n\r\n");
    if (head == std::string::npos) return false;
    size_t length = 0;
    const size_t field = request.find("Content-Length: ");
    if (field != std::string::npos && field < head) length = std::strtoul(request.c_str() + field + 16, nullptr, 10);
    return request.size() >= head + 4 + length + 4;
  }

  void Serve() {
    while (Ready(socket_)) {
      const int connection = accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      std::string request;
      char chunk[4096];
      while (!Whole(request) && Ready(connection)) {
        const ssize_t n = recv(connection, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        request.append(chunk, static_cast<size_t>(n));
      }
      Answer answer{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false};
      bool held = false;
      {
        std::lock_guard<std::mutex> hold(mutex_);
        requests_.push_back(request);
        if (!script_.empty()) {
          answer = script_.front();
          script_.pop_front();
        }
        held = holdNext_;
        holdNext_ = false;
        holding_ = held;
      }
      while (held && !stop_) {
        {
          std::lock_guard<std::mutex> hold(mutex_);
          held = !released_;
        }
        if (held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (!answer.bytes.empty()) (void)send(connection, answer.bytes.data(), answer.bytes.size(), MSG_NOSIGNAL);
      {
        std::lock_guard<std::mutex> hold(mutex_);
        holding_ = false;
        ++answered_;
      }
      // A stalled answer ends when the client closes its side.
      while (answer.stall && Ready(connection) && recv(connection, chunk, sizeof chunk, 0) > 0) {
      }
      close(connection);
    }
  }

  int port_ = 0;
  int socket_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::deque<Answer> script_;
  std::vector<std::string> requests_;
  bool holdNext_ = false;
  bool holding_ = false;
  bool released_ = false;
  size_t answered_ = 0;
};
