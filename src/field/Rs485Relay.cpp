/*
 * Runs a TCP client on its own thread that carries texts between the bus side and a service.
 * FromBus converts a text through rules_ and queues it in toService_. Pass sends that queue, then
 * reads, cuts the received stream into length-prefixed messages and puts those that rules_ accepts
 * into toBus_. connected_ steers the thread: Loop calls Connect while it is false and Pass while
 * it is true, and a failed transfer clears it.
 */
#include "field/Rs485Relay.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "field/FieldSockets.h"
#include "foundation/Env.h"
#include "foundation/LogEvent.h"

namespace {
// Stop may have to wait this long for a connection attempt under way, since the poll in Connect
// does not watch stop_.
constexpr int kConnectTimeoutMs = 5000;

std::string Framed(const std::string& text) {
  const uint32_t n = static_cast<uint32_t>(text.size());
  std::string out;
  // The length goes first, lowest byte leading: 300 is sent as 2C 01 00 00.
  for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
  return out + text;
}
}  // namespace

Rs485Relay::Rs485Relay(Rs485RelayParams params)
    : params_(std::move(params)), toService_(params_.queueCapacity), toBus_(params_.queueCapacity) {}

Rs485Relay::~Rs485Relay() { Stop(); }

void Rs485Relay::Start() {
  if (!stop_.load()) return;
  stop_.store(false);
  thread_ = std::thread([this] { Loop(); });
}

void Rs485Relay::Stop() {
  if (stop_.exchange(true)) return;
  toService_.Wake();
  if (thread_.joinable()) thread_.join();
  // Closed only after the join, because the loop thread uses fd_ for as long as it runs.
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  connected_.store(false);
}

void Rs485Relay::FromBus(const std::string& text) { toService_.Push(rules_.ToService(text)); }

bool Rs485Relay::Connect() {
  if (fd_ >= 0) {
    printf("Disconnected to %s:%d\n", params_.serviceAddress.c_str(), params_.servicePort);
    close(fd_);
    fd_ = -1;
  }
  ++attempts_;
  sockaddr_in service;
  if (!FieldSockets::MakeAddress(params_.serviceAddress, params_.servicePort, &service)) return false;
  int fd = FieldSockets::BoundSocket(SOCK_STREAM, params_.bindAddress, 0);
  if (fd < 0) {
    printf("bind returns %d\n", errno);
    return false;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&service), sizeof(service)) != 0) {
    bool pending = errno == EINPROGRESS;
    pollfd writable{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof(error);
    // Being writable does not yet mean connected; SO_ERROR tells how the attempt ended.
    if (!pending || poll(&writable, 1, kConnectTimeoutMs) <= 0 ||
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
      close(fd);
      return false;
    }
  }
  fd_ = fd;
  // Leftovers of the previous connection would shift the message boundaries of this one.
  received_.clear();
  skipping_ = 0;
  connected_.store(true);
  printf("RS485 Connected to %s:%d\n", params_.serviceAddress.c_str(), params_.servicePort);
  // The service names this connection after the source of its first message.
  toService_.Push("<VNX source=\"RS485\"><ReqAnaEnum/></VNX>");
  return true;
}

void Rs485Relay::Disconnect(const char* line) {
  printf("%s\n", line);
  // Only lowers the flag; the descriptor is closed by the next Connect or by Stop.
  connected_.store(false);
}

void Rs485Relay::Pass() {
  std::string text;
  // The queue is emptied before the single read below. A text whose sending fails has already left
  // the queue and is not repeated.
  while (connected_.load() && toService_.Pop(&text)) {
    std::string framed = Framed(text);
    if (!FieldSockets::SendAll(fd_, framed.data(), framed.size(), connected_)) Disconnect("CameraComm: une connexion en moins (2)");
  }
  if (!connected_.load()) return;
  char buffer[32768];
  ssize_t n = recv(fd_, buffer, sizeof(buffer), MSG_DONTWAIT);
  if (n == 0) return Disconnect("CameraComm: une connexion en moins (4)");
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
    printf("erno=%d\n", errno);
    return Disconnect("CameraComm: une connexion en moins (3)");
  }
  received_.append(buffer, static_cast<size_t>(n));
  while (true) {
    // The rest of a message too large to hold is read and thrown away; the next one is framed again.
    const size_t skipped = skipping_ < received_.size() ? static_cast<size_t>(skipping_) : received_.size();
    received_.erase(0, skipped);
    skipping_ -= skipped;
    if (received_.size() < 4) return;
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length |= static_cast<uint32_t>(static_cast<uint8_t>(received_[i])) << (8 * i);
    if (length > kMaxMessage) {
      LogEvent(__FILE__, 1, "system", -1, "RS485", LogTypeError, 0, "Service message of %u bytes dropped", length);
      received_.erase(0, 4);
      // If 100 bytes of the message are already buffered, the next round erases them and lowers
      // skipping_ by 100; later reads use up the rest.
      skipping_ = length;
      continue;
    }
    // An incomplete message stays in received_ until a later Pass has read the rest.
    if (received_.size() < 4 + static_cast<size_t>(length)) return;
    std::string message = received_.substr(4, length);
    received_.erase(0, 4 + static_cast<size_t>(length));
    std::string out;
    if (rules_.ToBus(message, &out)) toBus_.Push(out);
  }
}

void Rs485Relay::Loop() {
  while (!stop_.load()) {
    if (!connected_.load()) {
      if (!Connect()) {
        printf("RS485 cannot connect to %s:%d\n", params_.serviceAddress.c_str(), params_.servicePort);
        FieldSockets::SleepUntil(Env::Clock().MonotonicNs() + kRetryNs, stop_);
      }
      continue;
    }
    Pass();
    if (!connected_.load()) continue;
    pollfd readable{fd_, POLLIN, 0};
    // Waits only while nothing is queued, so a text queued during the wait is delayed by about one
    // slice at most.
    if (toService_.Size() == 0) poll(&readable, 1, FieldSockets::kPollSliceMs);
  }
  printf("RS485 client_comm_loop ended end=%d\n", stop_.load() ? 1 : 0);
}
