/*
 * Serves one accepted socket with a receive and a send thread that share alive_. Bytes read pass
 * through an assembler local to the receive thread and leave as blocks in the channel's input
 * queue, while frames given to Queue wait in sendList_ for the send thread. Either loop clears
 * alive_ on failure, and the owner then destroys the object.
 */
#include "field/FieldServerConnection.h"

#include <cerrno>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

#include "field/FieldSockets.h"
#include "field/FrameAssembler.h"
#include "foundation/Env.h"

// The receive time starts at creation, so a client that connects and stays silent also reaches the
// idle limit.
FieldServerConnection::FieldServerConnection(int fd, FrameQueue* input, size_t sendCapacity)
    : fd_(fd), input_(input), sendList_(sendCapacity), lastReceiveNs_(FieldSockets::LinkNowNs()) {}

FieldServerConnection::~FieldServerConnection() {
  Kill();
  if (receiver_.joinable()) receiver_.join();
  if (sender_.joinable()) sender_.join();
  close(fd_);
}

void FieldServerConnection::Start() {
  receiver_ = std::thread([this] { ReceiveLoop(); });
  sender_ = std::thread([this] { SendLoop(); });
}

void FieldServerConnection::Kill() {
  // The exchange lets one caller do the shutdown; it is skipped when a loop has already cleared
  // alive_.
  if (alive_.exchange(false)) shutdown(fd_, SHUT_RDWR);
  sendList_.Wake();
}

void FieldServerConnection::ReceiveLoop() {
  FrameAssembler assembler;
  char buffer[FrameAssembler::kCapacity];
  while (alive_.load()) {
    if (!FieldSockets::WaitReadable(fd_, FieldSockets::kPollSliceMs)) continue;
    ssize_t n = recv(fd_, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      printf("erno=%d\n", errno);
      printf("une connexion en moins (3) (%p)\n", static_cast<void*>(this));
      alive_.store(false);
    } else if (n == 0) {
      printf("une connexion en moins (4)\n");
      alive_.store(false);
    } else {
      // Any bytes count as activity, even part of a frame.
      lastReceiveNs_.store(FieldSockets::LinkNowNs());
      assembler.Feed(buffer, static_cast<size_t>(n), [this](std::string block) { input_->Push(std::move(block)); });
    }
  }
  sendList_.Wake();
}

void FieldServerConnection::SendLoop() {
  std::string frame;
  while (alive_.load()) {
    if (!sendList_.PopWait(&frame, FieldSockets::kPollSliceMs)) continue;
    if (!FieldSockets::SendAll(fd_, frame.data(), frame.size(), alive_)) {
      printf("une connexion en moins (1)\n");
      alive_.store(false);
    }
  }
}
