// A small DNS responder on 127.0.0.1 (UDP, a port the kernel picks), for tests of the code that resolves names.
// AskOnlyThis makes it the calling thread's only name server.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <resolv.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

// Answers A queries over UDP: "localhost" and "push.test" with a CNAME and an AAAA record ahead of their A record
// 127.0.0.1, any other name with "no such name".
class DnsResponder {
 public:
  DnsResponder() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 || pipe(wake_) != 0) {
      return;
    }
    address_ = address;
    thread_ = std::thread([this] { Run(); });
  }
  ~DnsResponder() {
    if (thread_.joinable()) {
      (void)write(wake_[1], "x", 1);
      thread_.join();
    }
    for (int fd : {fd_, wake_[0], wake_[1]}) {
      if (fd >= 0) close(fd);
    }
  }
  bool Ready() const { return thread_.joinable(); }
  // This thread's resolver asks the responder only, once, without search domains; res_init() undoes it.
  bool AskOnlyThis() const {
    if (res_init() != 0) return false;
    _res.nscount = 1;
    _res.nsaddr_list[0] = address_;
    _res.retry = 1;
    _res.options &= ~(RES_DNSRCH | RES_DEFNAMES);
    return true;
  }
  const sockaddr_in& Address() const { return address_; }
  int Queries() const { return queries_.load(); }

 private:
  void Run() {
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) return;
      uint8_t query[512];
      sockaddr_in peer{};
      socklen_t peerLength = sizeof peer;
      const ssize_t n = recvfrom(fd_, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&peer), &peerLength);
      if (n < 12) continue;
      ++queries_;
      const std::vector<uint8_t> answer = Answer(query, static_cast<size_t>(n));
      sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&peer), peerLength);
    }
  }

  static std::vector<uint8_t> Answer(const uint8_t* query, size_t size) {
    // The question: labels up to the zero byte, then type and class.
    size_t end = 12;
    std::string name;
    while (end < size && query[end] != 0) {
      const size_t label = query[end];
      if (!name.empty()) name += '.';
      name.append(reinterpret_cast<const char*>(query + end + 1), std::min(label, size - end - 1));
      end += label + 1;
    }
    end += 5;
    std::vector<uint8_t> out(query, query + std::min(end, size));
    const bool known = name == "localhost" || name == "push.test";
    out[2] = 0x81;
    out[3] = known ? 0x80 : 0x83;  // no error, or no such name
    out[6] = 0;
    out[7] = known ? 3 : 0;
    out[8] = out[9] = out[10] = out[11] = 0;
    if (!known) return out;
    auto record = [&out](uint16_t type, const std::vector<uint8_t>& data) {
      const uint8_t head[] = {0xC0, 0x0C, static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), 0, 1,
                              0, 0, 0, 60, 0, static_cast<uint8_t>(data.size())};
      out.insert(out.end(), head, head + sizeof head);
      out.insert(out.end(), data.begin(), data.end());
    };
    record(5, {0xC0, 0x0C});                                            // CNAME
    record(28, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});      // AAAA ::1
    record(1, {127, 0, 0, 1});                                          // A
    return out;
  }

  int fd_ = -1;
  int wake_[2] = {-1, -1};
  sockaddr_in address_{};
  std::atomic<int> queries_{0};
  std::thread thread_;
};
