/*
 * Offers bytes to a socket without blocking and reads how many its send queue still holds. A full
 * kernel buffer gives 0, apart from real errors, so the caller can offer the same bytes again
 * later.
 */
#include "messaging/OutgoingLink.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

ssize_t SocketOutgoingLink::SendNow(const struct iovec* parts, size_t count) {
  struct msghdr message;
  std::memset(&message, 0, sizeof message);
  message.msg_iov = const_cast<struct iovec*>(parts);
  message.msg_iovlen = count;
  for (;;) {
    const ssize_t sent = sendmsg(socket_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) return sent;
    // A signal came before anything was taken, so the same parts are offered again.
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }
}

bool SocketOutgoingLink::Unacknowledged(size_t* bytes) {
  int held = 0;
  if (ioctl(socket_, SIOCOUTQ, &held) != 0 || held < 0) return false;
  *bytes = static_cast<size_t>(held);
  return true;
}
