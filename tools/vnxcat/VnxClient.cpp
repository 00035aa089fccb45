/*
 * Exchanges length-prefixed text frames with a device over a blocking TCP socket. Connect must
 * succeed before Send or Receive, which otherwise return false. A frame is a 4-byte length, lowest
 * byte first, followed by the text.
 */
#include "vnxcat/VnxClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

VnxClient::~VnxClient() { Close(); }

bool VnxClient::Connect(const std::string& host, int port) {
  Close();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (port <= 0 || port > 65535 || inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
    error_ = "not an IPv4 address and port: " + host + ":" + std::to_string(port);
    return false;
  }
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // The message is built before Close, which could overwrite errno.
    error_ = std::string("connect: ") + std::strerror(errno);
    Close();
    return false;
  }
  return true;
}

bool VnxClient::Send(const std::string& text) {
  if (fd_ < 0) return false;
  uint32_t n = static_cast<uint32_t>(text.size());
  // A text of 300 bytes gets the header 44, 1, 0, 0.
  unsigned char header[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                             static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
  std::string frame(reinterpret_cast<char*>(header), 4);
  frame += text;
  size_t sent = 0;
  while (sent < frame.size()) {
    // send may take only part of the frame, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error instead of a SIGPIPE that would end the process.
    ssize_t r = ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      error_ = std::string("send: ") + std::strerror(errno);
      return false;
    }
    sent += static_cast<size_t>(r);
  }
  return true;
}

bool VnxClient::ReadExactly(char* out, size_t length, int timeoutMs) {
  size_t got = 0;
  while (got < length) {
    pollfd p{fd_, POLLIN, 0};
    // The time-out applies to each wait, so it starts again after every chunk; -1 waits without
    // limit.
    int ready = poll(&p, 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      timedOut_ = true;
      return false;
    }
    ssize_t r = ::recv(fd_, out + got, length - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      error_ = r == 0 ? "connection closed by the device" : std::string("recv: ") + std::strerror(errno);
      return false;
    }
    got += static_cast<size_t>(r);
  }
  return true;
}

bool VnxClient::Receive(std::string* text, int timeoutMs) {
  // Cleared first so that the flag describes this call alone.
  timedOut_ = false;
  if (fd_ < 0) return false;
  unsigned char header[4];
  if (!ReadExactly(reinterpret_cast<char*>(header), 4, timeoutMs)) return false;
  // The top byte is widened before the shift, as shifting it into the sign bit of an int must be
  // avoided.
  uint32_t n = header[0] | (header[1] << 8) | (header[2] << 16) | (static_cast<uint32_t>(header[3]) << 24);
  // Checked before the buffer is sized, so the received length cannot demand more than kMaxFrame
  // bytes.
  if (n > kMaxFrame) {
    error_ = "frame of " + std::to_string(n) + " bytes refused";
    return false;
  }
  text->assign(n, '\0');
  // Once a header has arrived the rest of the frame follows: wait for it without the caller's time-out.
  return n == 0 || ReadExactly(&(*text)[0], n, -1);
}

void VnxClient::Close() {
  if (fd_ >= 0) close(fd_);
  // With -1 stored, a repeated Close does nothing, which Connect and the destructor rely on.
  fd_ = -1;
}
