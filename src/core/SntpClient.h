// A simple NTP (RFC 4330) client that asks one server for the offset of the local wall clock, and the
// correction of the clock by such an offset. The client is private to the calling thread.
//
// Timing file: RootPath("/nand/Vantrel/Workdir/Temp/timing.txt"), one appended line per correction:
//   "%d/%d/%d %d:%d:%d UpdateTime %d/%d/%d %d:%d:%d (delta_seconds=%ld delta_milliseconds=%ld negatif=%d)"
// renamed to timing_old.txt once it grows beyond 262144 bytes.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

class SntpClient {
 public:
  static constexpr int kDefaultPort = 123;
  static constexpr int kPacketSize = 48;

  // Resolves the server name (IPv4); an unresolvable name leaves the address zero, so Connect fails.
  SntpClient(const char* server, int port);
  ~SntpClient();
  SntpClient(const SntpClient&) = delete;
  SntpClient& operator=(const SntpClient&) = delete;

  // Opens a non-blocking UDP socket bound to the device's address (any address when none is known) and
  // connects it to the server; true when connected.
  bool Connect();
  bool IsConnected() const { return connected_; }
  // 0 when all bytes went out (EAGAIN retried) or when not connected; else the error number.
  int Send(const void* data, int length);
  // Waits at most timeoutMs for one datagram; its size, 0 on time-out, -1 on an error.
  int ReceiveOne(uint8_t* buffer, int size, int timeoutMs);
  void Close();

 private:
  int socket_ = -1;
  bool connected_ = false;
  sockaddr_in server_{};
  std::string name_;
  int port_;
};

// Asks the server for the clock offset: 1 with the magnitude in whole seconds and milliseconds and its sign,
// 0 when no connection could be made, -1 when no valid reply came within 1000 ms. A reply counts only when it
// has 48 bytes or more, mode 4, a stratum other than 0 and the originate time of the request.
int SntpQueryOffset(const char* server, int* seconds, int* milliseconds, bool* negative);
// The same on another port than 123.
int SntpQueryOffset(const char* server, int port, int* seconds, int* milliseconds, bool* negative);
// Moves the wall clock (through Env::Clock) by the offset, then the hardware clock, and notes it in the timing
// file; nothing below 50 ms. False when the clock could not be set.
bool ApplyClockOffset(int seconds, int milliseconds, bool negative);
