/*
 * Wraps the IPv4 socket calls that the channels share. Long waits are cut into poll slices so that
 * a flag changed by another thread is noticed soon. Sending is timed on the kernel clock, while
 * SleepUntil follows Env's own clock.
 */
#include "field/FieldSockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "foundation/Env.h"

namespace FieldSockets {

// sockaddrIn must point to a sockaddr_in. Host names are refused, as inet_pton reads numeric
// addresses only.
bool MakeAddress(const std::string& address, int port, void* sockaddrIn) {
  sockaddr_in* out = static_cast<sockaddr_in*>(sockaddrIn);
  std::memset(out, 0, sizeof(*out));
  out->sin_family = AF_INET;
  out->sin_port = htons(static_cast<uint16_t>(port));
  return inet_pton(AF_INET, address.c_str(), &out->sin_addr) == 1;
}

int BoundSocket(int type, const std::string& address, int port) {
  sockaddr_in local;
  if (!MakeAddress(address, port, &local)) {
    // inet_pton leaves errno alone for malformed text, so it is set here for callers that print
    // it.
    errno = EINVAL;
    return -1;
  }
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0)
    printf("setsockopt for SO_REUSEADDR returns %d\n", errno);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
    // close may overwrite errno, so the bind error is saved across it.
    int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

int LocalPort(int fd) {
  sockaddr_in local;
  socklen_t length = sizeof(local);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohs(local.sin_port);
}

int64_t LinkNowNs() { return Env::KernelClock().MonotonicNs(); }

bool SendAll(int fd, const char* data, size_t length, const std::atomic<bool>& keepGoing) {
  const int64_t deadline = LinkNowNs() + kSendDeadlineNs;
  size_t sent = 0;
  while (sent < length) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that could
    // end the process.
    ssize_t n = send(fd, data + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      printf("send %d out of %d : connection closed? (error=%d)\n", -1, static_cast<int>(length), errno);
      return false;
    }
    // Reached when a send made no progress; while the kernel keeps taking bytes, neither the flag
    // nor the deadline is looked at.
    if (!keepGoing.load() || LinkNowNs() >= deadline) return false;
    pollfd writable{fd, POLLOUT, 0};
    poll(&writable, 1, kPollSliceMs);
  }
  return true;
}

bool SleepUntil(int64_t deadlineNs, const std::atomic<bool>& stop) {
  while (!stop.load()) {
    if (Env::Clock().MonotonicNs() >= deadlineNs) return true;
    poll(nullptr, 0, kPollSliceMs);
  }
  return false;
}

bool WaitReadable(int fd, int timeoutMs) {
  pollfd readable{fd, POLLIN, 0};
  // A failed or interrupted poll counts as not readable, the same as a time-out.
  return poll(&readable, 1, timeoutMs) > 0;
}

}  // namespace FieldSockets
