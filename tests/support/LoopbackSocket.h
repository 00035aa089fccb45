// A socket bound to 127.0.0.1 at a port the kernel picks, for tests that stand in for a peer or hold a port; and a
// free port for a program under test to bind itself. The descriptor, or -1 when the kernel refuses; the port in *port.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>

// type: SOCK_STREAM or SOCK_DGRAM; a backlog of 0 or more also listens.
inline int BindLoopback(int type, int* port, int backlog = -1) {
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      (backlog >= 0 && listen(fd, backlog) != 0) ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

// A port free now for a program under test to listen on, or -1. It lies outside the kernel's ephemeral range: a port
// the kernel picked and gave back is soon handed to another test's listener or outgoing connection, which then holds
// the program's port or answers its client in the program's place.
inline int FreeProgramPort() {
  int low = 32768;
  int high = 60999;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
  constexpr int kFirst = 10000;
  const int below = low > kFirst ? low - kFirst : 0;  // ports kFirst .. low-1
  const int above = high < 65535 ? 65535 - high : 0;  // ports high+1 .. 65535
  if (below + above == 0) {
    int port = -1;
    const int fd = BindLoopback(SOCK_STREAM, &port);
    if (fd >= 0) close(fd);
    return port;
  }
  static std::mt19937 draw(std::random_device{}());
  for (int attempt = 0; attempt < 500; ++attempt) {
    const int k = static_cast<int>(draw() % static_cast<unsigned>(below + above));
    const int port = k < below ? kFirst + k : high + 1 + (k - below);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool free = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) close(fd);
    if (free) return port;
  }
  return -1;
}
