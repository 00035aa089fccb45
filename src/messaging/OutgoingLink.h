// The sending end of a client's link as a connection's send thread uses it: hands the kernel what it takes now,
// never waiting, and tells how much of what it took the client's side has not acknowledged yet, by which a stalled
// client is judged. A connection's own is its socket; a test may stand in for the far end. One sending thread.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>

class OutgoingLink {
 public:
  virtual ~OutgoingLink() = default;
  // Bytes of the parts the kernel took now (at most their sum): 0 when it takes none, -1 with errno on a failure.
  virtual ssize_t SendNow(const struct iovec* parts, size_t count) = 0;
  // Bytes taken and not yet acknowledged by the client's side; false when it cannot tell (nothing is judged then).
  virtual bool Unacknowledged(size_t* bytes) = 0;
};

// The socket's own: sendmsg without waiting (MSG_NOSIGNAL), and SIOCOUTQ, which counts the bytes sent but not
// acknowledged and those not yet sent, so the kernel's buffers hide no stall. The socket stays the caller's.
class SocketOutgoingLink : public OutgoingLink {
 public:
  explicit SocketOutgoingLink(int socket) : socket_(socket) {}
  ssize_t SendNow(const struct iovec* parts, size_t count) override;
  bool Unacknowledged(size_t* bytes) override;

 private:
  int socket_;
};
