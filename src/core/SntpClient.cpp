/*
 * Measures how far the local clock is from an SNTP server and can step the system and hardware
 * clocks by the result. SntpClient wraps a UDP socket tied to one IPv4 server, resolved at
 * construction; Connect must succeed before data can move. SntpQueryOffset sends one request,
 * waits up to a second for the matching reply and splits the offset into seconds, milliseconds and
 * a sign. ApplyClockOffset takes those three values, sets the clocks and appends the step to a
 * timing file.
 */
#include "core/SntpClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/LogAccessors.h"
#include "foundation/ChildProcess.h"
#include "foundation/Env.h"
#include "foundation/FileOps.h"
#include "foundation/SystemDateTime.h"

namespace {

constexpr uint64_t kNtpEraOffset = 2208988800ULL;

// NTP 32.32 fixed point of a time in nanoseconds since 1970.
uint64_t ToNtp(int64_t ns) {
  // NTP counts seconds from 1900, so the 70 years up to 1970 are added.
  uint64_t seconds = static_cast<uint64_t>(ns / 1000000000LL) + kNtpEraOffset;
  uint64_t micros = static_cast<uint64_t>((ns % 1000000000LL) / 1000);
  // The fraction is in units of 1/2^32 second: 500000 microseconds become 0x80000000. Microseconds
  // stay below 2^20, so the shift by 32 fits in 64 bits.
  return ((seconds & 0xFFFFFFFFULL) << 32) | ((micros << 32) / 1000000ULL);
}

// Timestamps are big-endian on the wire; going byte by byte works on any host order and alignment,
// here and in WriteNtp.
uint64_t ReadNtp(const uint8_t* p) {
  uint64_t value = 0;
  for (int k = 0; k < 8; ++k) value = (value << 8) | p[k];
  return value;
}

void WriteNtp(uint8_t* p, uint64_t value) {
  for (int k = 7; k >= 0; --k) {
    p[k] = static_cast<uint8_t>(value & 0xFF);
    value >>= 8;
  }
}

int64_t ElapsedMs(int64_t startNs) { return (Env::Clock().MonotonicNs() - startNs) / 1000000LL; }

}  // namespace

SntpClient::SntpClient(const char* server, int port) : name_(server ? server : ""), port_(port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* result = nullptr;
  // The AF_INET hint limits the lookup to IPv4, which makes the cast to sockaddr_in valid. server_
  // is filled just on success, and Connect checks its family before using it.
  if (!name_.empty() && getaddrinfo(name_.c_str(), nullptr, &hints, &result) == 0 && result) {
    server_ = *reinterpret_cast<sockaddr_in*>(result->ai_addr);
    server_.sin_port = htons(static_cast<uint16_t>(port));
  }
  if (result) freeaddrinfo(result);
}

SntpClient::~SntpClient() { Close(); }

void SntpClient::Close() {
  if (socket_ >= 0) close(socket_);
  socket_ = -1;
  connected_ = false;
}

bool SntpClient::Connect() {
  if (socket_ >= 0) {
    std::printf("Disconnected to %s:%d\n", name_.c_str(), port_);
    Close();
  }
  if (server_.sin_family != AF_INET) return false;
  socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) return false;
  int on = 1;
  setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  const std::string device = GetLogIpAddress();
  // Sends from the device's own address when that parses, otherwise lets the kernel choose. The
  // local port stays 0, so the kernel picks a free one.
  if (device.empty() || inet_pton(AF_INET, device.c_str(), &local.sin_addr) != 1) local.sin_addr.s_addr = INADDR_ANY;
  if (bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(socket_, reinterpret_cast<sockaddr*>(&server_), sizeof server_) != 0) {
    Close();
    return false;
  }
  // A socket reported readable can still have nothing to deliver; without O_NONBLOCK, recv could
  // then wait beyond the caller's timeout.
  fcntl(socket_, F_SETFL, fcntl(socket_, F_GETFL) | O_NONBLOCK);
  connected_ = true;
  return true;
}

int SntpClient::Send(const void* data, int length) {
  if (!connected_) return 0;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  int sent = 0;
  while (sent < length) {
    ssize_t n = send(socket_, bytes + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
    if (n >= 0) {
      sent += static_cast<int>(n);
      continue;
    }
    // A full buffer or a signal is no failure: wait up to 100 ms for room and try the remaining
    // bytes again. Other errors mark the connection as down and return their errno value.
    if (errno == EAGAIN || errno == EINTR) {
      pollfd out{socket_, POLLOUT, 0};
      poll(&out, 1, 100);
      continue;
    }
    int error = errno;
    connected_ = false;
    return error;
  }
  return 0;
}

int SntpClient::ReceiveOne(uint8_t* buffer, int size, int timeoutMs) {
  if (!connected_) return -1;
  pollfd in{socket_, POLLIN, 0};
  // A negative timeout would make poll wait forever, so it becomes an immediate check.
  int ready = poll(&in, 1, timeoutMs < 0 ? 0 : timeoutMs);
  // 0 means nothing has arrived yet and the caller may try again; -1 means the wait or the receive
  // failed.
  if (ready == 0 || (ready < 0 && errno == EINTR)) return 0;
  if (ready < 0) return -1;
  ssize_t n = recv(socket_, buffer, static_cast<size_t>(size), 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
  if (n < 0) {
    connected_ = false;
    return -1;
  }
  return static_cast<int>(n);
}

int SntpQueryOffset(const char* server, int* seconds, int* milliseconds, bool* negative) {
  return SntpQueryOffset(server, SntpClient::kDefaultPort, seconds, milliseconds, negative);
}

// Returns 1 with an offset, 0 when no connection could be set up and -1 when sending fails or no
// valid reply comes in time. The outputs are written just for 1, and each may be null.
int SntpQueryOffset(const char* server, int port, int* seconds, int* milliseconds, bool* negative) {
  SntpClient client(server, port);
  if (!client.Connect()) return 0;
  uint8_t packet[SntpClient::kPacketSize] = {};
  // 27 is 3 * 8 + 3: the version sits above the three mode bits, and client mode is 3 as well.
  packet[0] = 27;  // version 3, client
  const uint64_t t1 = ToNtp(Env::Clock().RealtimeNs());
  // The server copies this transmit time into bytes 24 to 31 of its reply, which ties the reply to
  // this request.
  WriteNtp(packet + 40, t1);
  if (client.Send(packet, sizeof packet) != 0) return -1;
  const int64_t sentAt = Env::Clock().MonotonicNs();
  uint8_t reply[256];
  for (;;) {
    // Recomputed in every round on the monotonic clock, so rejected datagrams cannot extend the
    // one-second limit and a clock step cannot distort it.
    int64_t left = 1000 - ElapsedMs(sentAt);
    if (left <= 0) return -1;
    int n = client.ReceiveOne(reply, sizeof reply, static_cast<int>(left));
    // Mode 4 marks a server and stratum 0 carries no usable time. The length is tested first, so
    // the later fields come from this datagram and not from an earlier one.
    if (n < 0) return -1;
    // Only a server's answer to this very request counts.
    if (n < SntpClient::kPacketSize || (reply[0] & 7) != 4 || reply[1] == 0 || ReadNtp(reply + 24) != t1) continue;
    const uint64_t t4 = ToNtp(Env::Clock().RealtimeNs());
    // With t1 = 100.0, t2 = t3 = 105.1 and t4 = 100.2 the differences are 5.1 and 4.9, and their
    // half sum 5.0 is the offset; equal travel times cancel out. A positive value means the server
    // is ahead.
    const int64_t t2 = static_cast<int64_t>(ReadNtp(reply + 32));
    const int64_t t3 = static_cast<int64_t>(ReadNtp(reply + 40));
    // Differences of 32.32 values; wrap-around of the era cancels out in the subtraction.
    const int64_t theta = ((t2 - static_cast<int64_t>(t1)) + (t3 - static_cast<int64_t>(t4))) / 2;
    const bool below = theta < 0;
    // The sign is split off before shifting: -1.5 s becomes 1 second, 500 milliseconds and
    // negative, whereas shifting the signed value would round down to -2.
    const uint64_t magnitude = static_cast<uint64_t>(below ? -theta : theta);
    const long long wholeSeconds = static_cast<long long>(magnitude >> 32);
    const long long micros = static_cast<long long>(((magnitude & 0xFFFFFFFFULL) * 1000000ULL) >> 32);
    std::printf("difference= %lld %lld\n", below ? -wholeSeconds : wholeSeconds, micros);
    if (seconds) *seconds = static_cast<int>(wholeSeconds);
    if (milliseconds) *milliseconds = static_cast<int>(micros / 1000);
    if (negative) *negative = below;
    return 1;
  }
}

bool ApplyClockOffset(int seconds, int milliseconds, bool negative) {
  // Less than 50 ms off counts as correct: 0 s 49 ms leaves the clock alone, 0 s 50 ms sets it.
  if (seconds == 0 && milliseconds < 50) return true;
  SystemDateTime before;
  GetSystemDateTime(&before);
  const int64_t now = Env::Clock().RealtimeNs();
  const int64_t delta = static_cast<int64_t>(seconds) * 1000000000LL + static_cast<int64_t>(milliseconds) * 1000000LL;
  // The offset arrives as a magnitude with a separate sign: 2 s 250 ms negative moves the clock
  // back by 2250000000 ns.
  const int64_t target = negative ? now - delta : now + delta;
  std::printf("gettimeofday : %ld %ld\n", static_cast<long>(now / 1000000000LL),
              static_cast<long>((now % 1000000000LL) / 1000));
  std::printf("settimeofday : %ld %ld\n", static_cast<long>(target / 1000000000LL),
              static_cast<long>((target % 1000000000LL) / 1000));
  const bool set = Env::Clock().SetRealtimeNs(target);
  // The hardware clock follows only after the system clock was set.
  const bool hardware = set && SyncHardwareClock() == 0;
  std::printf("settimeofday returns %d errno=%d\n", set ? 0 : -1, set ? 0 : errno);
  SystemDateTime after;
  GetSystemDateTime(&after);
  const std::string timing = Env::RootPath("/nand/Vantrel/Workdir/Temp/timing.txt");
  // Above 262144 bytes the file is renamed, and the append below then starts a new one.
  if (GetFileSize(timing.c_str()) > 262144) {
    RenameFile(timing.c_str(), Env::RootPath("/nand/Vantrel/Workdir/Temp/timing_old.txt").c_str());
  }
  // The record is also written when setting the clock failed, and a file that cannot be opened
  // does not change the result.
  if (FILE* file = std::fopen(timing.c_str(), "a")) {
    std::fprintf(file,
                 "%d/%d/%d %d:%d:%d UpdateTime %d/%d/%d %d:%d:%d (delta_seconds=%ld delta_milliseconds=%ld "
                 "negatif=%d)\n",
                 before.year, before.month, before.day, before.hour, before.minute, before.second, after.year,
                 after.month, after.day, after.hour, after.minute, after.second, static_cast<long>(seconds),
                 static_cast<long>(milliseconds), negative ? 1 : 0);
    std::fclose(file);
  }
  return set && hardware;
}
