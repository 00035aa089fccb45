// Socket calls shared by the field channels: binding to the device address and sending a whole block with
// MSG_NOSIGNAL under a deadline. Stateless; callable from any thread.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace FieldSockets {
// Longest a block may take to leave before its connection is given up (LinkNowNs).
constexpr int64_t kSendDeadlineNs = 5LL * 1000000000LL;
// Real milliseconds a thread of a channel waits at most before it looks at its flags again.
constexpr int kPollSliceMs = 20;

// Now on the clock of a link's time-outs: the kernel's monotonic clock, as the socket waits, whatever the
// device's pace.
int64_t LinkNowNs();
// Fills a socket address from a dotted IPv4 text and a port; false when the text is not an address.
bool MakeAddress(const std::string& address, int port, void* sockaddrIn);
// A new socket of the type (SOCK_STREAM, SOCK_DGRAM) with SO_REUSEADDR bound to address:port; -1 on failure
// (errno kept).
int BoundSocket(int type, const std::string& address, int port);
// Local port of a bound socket, 0 when unknown.
int LocalPort(int fd);
// Writes all bytes; retries partial writes and EAGAIN until the deadline or until keepGoing turns false.
// True when everything went out.
bool SendAll(int fd, const char* data, size_t length, const std::atomic<bool>& keepGoing);
// Waits until Env's monotonic clock reaches deadlineNs, looking at stop every poll slice; false when stopped.
bool SleepUntil(int64_t deadlineNs, const std::atomic<bool>& stop);
// Waits at most timeoutMs for the descriptor to become readable; true when it is (or has an error pending).
bool WaitReadable(int fd, int timeoutMs);
}  // namespace FieldSockets
