// A browser's connection to the simulated camera's video, for the tests: blocking sends, reads that wait at most as
// long as asked, and the JPEG parts of the MJPEG it received.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

inline constexpr char kWatch[] = "GET /vuro-cgi/mjpg/video.cgi?camera=1 HTTP/1.1\r\nHost: camera\r\n\r\n";
inline constexpr char kPage[] = "GET / HTTP/1.1\r\nHost: camera\r\n\r\n";

// One browser connection.
class VideoClient {
 public:
  // from: the local address to connect from (another loopback address stands for another host).
  explicit VideoClient(int port, int receiveBuffer = 0, const char* from = nullptr) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (from != nullptr) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      inet_pton(AF_INET, from, &local.sin_addr);
      if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        Close();
        return;
      }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Close();
  }
  ~VideoClient() { Close(); }
  VideoClient(const VideoClient&) = delete;
  VideoClient& operator=(const VideoClient&) = delete;

  bool Connected() const { return fd_ >= 0; }
  bool Send(const std::string& text) {
    return fd_ >= 0 && send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // Reads what has come within waitMs (stepping the service meanwhile); sets Ended() when the service closed.
  std::string Read(int waitMs, const std::function<void()>& step = nullptr) {
    std::string got;
    for (int waited = 0; fd_ >= 0 && !ended_;) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 0) == 1) {
        char chunk[65536];
        const ssize_t n = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
          got.append(chunk, static_cast<size_t>(n));
          continue;
        }
        ended_ = true;
        break;
      }
      if (!got.empty() || waited >= waitMs) break;
      if (step) step();
      usleep(1000);
      ++waited;
    }
    received_ += got;
    return got;
  }
  // Everything read so far.
  const std::string& Received() const { return received_; }
  bool Ended() const { return ended_; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool ended_ = false;
  std::string received_;
};

// The JPEG parts of a multipart answer, in order.
inline std::vector<std::string> Parts(const std::string& stream) {
  std::vector<std::string> parts;
  const std::string field = "Content-Length: ";
  for (size_t at = stream.find("--videoframe\r\n"); at != std::string::npos;) {
    const size_t length = stream.find(field, at);
    const size_t body = stream.find("\r\n\r\n", at);
    if (length == std::string::npos || body == std::string::npos) break;
    const size_t size = std::stoul(stream.substr(length + field.size()));
    if (body + 4 + size > stream.size()) break;
    parts.push_back(stream.substr(body + 4, size));
    at = stream.find("--videoframe\r\n", body + 4 + size);
  }
  return parts;
}


