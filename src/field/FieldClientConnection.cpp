/*
 * Runs one socket to the peer with two threads that share connected_ as their stop flag. Connect
 * opens the socket and starts both; a loop whose socket call fails clears the flag, and the other
 * loop leaves when it next looks. The descriptor stays open after such a failure until Close runs,
 * which Connect also does first, so a lost link is picked up by calling Connect again. Received
 * blocks go to the callback on the receive thread.
 */
#include "field/FieldClientConnection.h"

#include <cerrno>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "field/FieldSockets.h"

FieldClientConnection::FieldClientConnection(FieldClientParams params, Receive receive)
    : params_(std::move(params)), receive_(std::move(receive)), sendList_(params_.queueCapacity) {}

FieldClientConnection::~FieldClientConnection() { Close(); }

bool FieldClientConnection::Connect() {
  Close();
  sockaddr_in peer;
  if (!FieldSockets::MakeAddress(params_.peerAddress, params_.peerPort, &peer)) {
    printf("bad peer address %s\n", params_.peerAddress.c_str());
    return false;
  }
  int fd = FieldSockets::BoundSocket(params_.socketType, params_.bindAddress, 0);
  if (fd < 0) {
    // A client may still connect from the address the kernel chooses.
    printf("bind returns %d\n", errno);
    fd = socket(AF_INET, params_.socketType | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof(peer)) != 0) {
    close(fd);
    return false;
  }
  // fd_ is set before the threads start because both loops read it without a lock.
  fd_ = fd;
  localPort_.store(FieldSockets::LocalPort(fd));
  connected_.store(true);
  sender_ = std::thread([this] { SendLoop(); });
  receiver_ = std::thread([this] { ReceiveLoop(); });
  return true;
}

void FieldClientConnection::Drop() {
  connected_.store(false);
  sendList_.Wake();
}

void FieldClientConnection::Close() {
  Drop();
  // Shutdown makes a pending poll in the receive loop return at once instead of at the end of its
  // slice. It must come before the joins, and close after them.
  if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
  if (receiver_.joinable()) receiver_.join();
  if (sender_.joinable()) sender_.join();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  localPort_.store(0);
  sendList_.Clear();
}

void FieldClientConnection::ReceiveLoop() {
  std::vector<char> buffer(params_.receiveBufferSize);
  while (connected_.load()) {
    if (!FieldSockets::WaitReadable(fd_, FieldSockets::kPollSliceMs)) continue;
    ssize_t n = recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      printf("erno=%d\n", errno);
      printf("une connexion en moins (3) (%p)\n", static_cast<void*>(this));
      connected_.store(false);
    } else if (n == 0) {
      if (params_.socketType == SOCK_DGRAM) continue;  // an empty datagram carries nothing
      printf("une connexion en moins (4)\n");
      connected_.store(false);
    } else {
      receive_(std::string(buffer.data(), static_cast<size_t>(n)));
    }
  }
  sendList_.Wake();
}

void FieldClientConnection::SendLoop() {
  std::string block;
  while (connected_.load()) {
    if (!sendList_.PopWait(&block, FieldSockets::kPollSliceMs)) continue;
    // A failed send may have written part of the block, after which a stream peer could not find
    // the start of the next one, so the link is given up.
    if (!FieldSockets::SendAll(fd_, block.data(), block.size(), connected_)) {
      printf("une connexion en moins (1)\n");
      connected_.store(false);
    }
  }
}
