// Name resolution of the libcurl sender: a host name is asked of the resolver (here a small DNS responder on
// 127.0.0.1 that the test installs as the only name server) and the request goes to the address of its A
// records; other record types are skipped; an unknown name fails the post without a transfer; an IP literal
// asks nothing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <resolv.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "PushEndpointSupport.h"
#include "TempRoot.h"
#include "datapush/CurlHTTPS.h"

namespace {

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

class Resolve : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dns_.Ready());
    // This thread's resolver asks the responder only, once, without search domains.
    ASSERT_EQ(res_init(), 0);
    _res.nscount = 1;
    _res.nsaddr_list[0] = dns_.Address();
    _res.retry = 1;
    _res.options &= ~(RES_DNSRCH | RES_DEFNAMES);
  }
  // Back to the system's configuration for whatever runs next on this thread.
  void TearDown() override { res_init(); }

  bool Post(const std::string& host, std::string* error) {
    CurlHTTPS curl;
    curl.SetupCloudPush(host, endpoint_.Port(), "d", "apikey", "k", false, nullptr, 0, "");
    const bool delivered = curl.Post("{ }") == PushOutcome::kDelivered;
    *error = curl.GetErrorText();
    return delivered;
  }

  TempRoot root_;
  DnsResponder dns_;
  PushEndpoint endpoint_{root_.Path() + "/requests.jsonl"};
};

}  // namespace

TEST_F(Resolve, NamesGoToTheAddressOfTheirARecord) {
  for (const std::string host : {"localhost", "push.test"}) {
    SCOPED_TRACE(host);
    const size_t before = endpoint_.Requests().size();
    std::string error;
    EXPECT_TRUE(Post(host, &error)) << error;
    ASSERT_EQ(endpoint_.Requests().size(), before + 1);
    EXPECT_NE(endpoint_.Requests().back().find(host + ":" + std::to_string(endpoint_.Port())), std::string::npos)
        << endpoint_.Requests().back();
  }
  EXPECT_EQ(dns_.Queries(), 2);
}

TEST_F(Resolve, AnUnknownNameFailsWithoutATransferAndALiteralAsksNothing) {
  std::string error;
  EXPECT_FALSE(Post("missing.test", &error));
  EXPECT_EQ(error, "Could not resolve hostname 'missing.test'");
  EXPECT_TRUE(endpoint_.Requests().empty());
  const int asked = dns_.Queries();
  EXPECT_GE(asked, 1);
  EXPECT_TRUE(Post("127.0.0.1", &error)) << error;
  EXPECT_EQ(endpoint_.Requests().size(), 1u);
  EXPECT_EQ(dns_.Queries(), asked);
}
