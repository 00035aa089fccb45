/*
 * Runs a real Rs485Relay against a small TCP service on the loopback interface and follows texts
 * both ways: FromBus leads to a framed message at the service, and a framed message from the
 * service comes out of TakeForBus. The relay works in the background after Start, so results are
 * awaited and not looked up once. The fixture has read the opening request before a test body
 * begins, which leaves the test's own messages next in line. The retry test has no service at all
 * and moves time by hand.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "FieldTestPeers.h"
#include "TempRoot.h"
#include "WaitFor.h"
#include "field/Rs485Relay.h"
#include "foundation/ManualTimeSource.h"

namespace {

// A stand-in for the XML-over-TCP service: one connection, messages framed by a 4-byte little-endian length.
class FakeService {
 public:
  FakeService() { listen_ = LoopbackListener(&port_); }
  ~FakeService() {
    // client_ is still -1 when no connection was accepted.
    if (client_ >= 0) close(client_);
    close(listen_);
  }
  int Port() const { return port_; }
  bool Accept() {
    pollfd readable{listen_, POLLIN, 0};
    if (poll(&readable, 1, 10000) <= 0) return false;
    client_ = accept(listen_, nullptr, nullptr);
    return client_ >= 0;
  }
  void Send(const std::string& text) {
    std::string framed;
    const uint32_t n = static_cast<uint32_t>(text.size());
    // The length goes out lowest byte first and counts the text without its four bytes: 300 is
    // sent as 2C 01 00 00.
    for (int i = 0; i < 4; ++i) framed += static_cast<char>((n >> (8 * i)) & 0xFF);
    framed += text;
    (void)!send(client_, framed.data(), framed.size(), MSG_NOSIGNAL);
  }
  // The next message, "" when none came within ten real seconds.
  std::string Receive() {
    while (true) {
      // Buffered bytes are looked at before the socket, because one recv may have brought several
      // messages. Waiting first could time out with a complete message already in pending_.
      if (pending_.size() >= 4) {
        uint32_t n = 0;
        // The cast to uint8_t keeps a byte of 0x80 or more from being sign-extended and filling
        // the upper bits of the length.
        for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(static_cast<uint8_t>(pending_[i])) << (8 * i);
        if (pending_.size() >= 4 + n) {
          std::string text = pending_.substr(4, n);
          pending_.erase(0, 4 + n);
          return text;
        }
      }
      pollfd readable{client_, POLLIN, 0};
      if (poll(&readable, 1, 10000) <= 0) return std::string();
      char buffer[4096];
      ssize_t got = recv(client_, buffer, sizeof(buffer), 0);
      // A closed connection or a read error also gives "", just like a timeout.
      if (got <= 0) return std::string();
      pending_.append(buffer, static_cast<size_t>(got));
    }
  }

 private:
  int listen_ = -1;
  int client_ = -1;
  int port_ = 0;
  std::string pending_;
};

// A relay connected to the fake service, its opening request read.
class Rs485RelayLink : public ::testing::Test {
 protected:
  void SetUp() override {
    Rs485RelayParams params;
    params.servicePort = service_.Port();
    relay_ = std::make_unique<Rs485Relay>(params);
    relay_->Start();
    ASSERT_TRUE(service_.Accept());
    // Reading the request here matters: left in the stream, it would be the first thing a test's
    // Receive returns.
    EXPECT_EQ(service_.Receive(), "<VNX source=\"RS485\"><ReqAnaEnum/></VNX>");
  }
  FakeService service_;
  std::unique_ptr<Rs485Relay> relay_;
};

TEST_F(Rs485RelayLink, CarriesTextsBothWays) {

  relay_->FromBus("<VNX source=\"SUP\"><StartLive Quality=\"HIGH\"/></VNX>");
  std::string live = service_.Receive();
  EXPECT_NE(live.find("Quality=\"LOW\""), std::string::npos) << live;

  service_.Send("<VNX source=\"CAM\"><Status a=\"1\"/></VNX>");
  std::deque<std::string> forBus;
  ASSERT_TRUE(WaitFor([&] {
    // TakeForBus empties the relay's queue, so what it returns is collected across the rounds.
    for (std::string& text : relay_->TakeForBus()) forBus.push_back(text);
    return !forBus.empty();
  }));
  EXPECT_EQ(forBus.front(), "<VNX source=\"CAM\"><Status a=\"1\"/></VNX>");
  relay_->Stop();
}

TEST_F(Rs485RelayLink, LargeServiceMessagesArriveAndOversizedOnesAreDropped) {
  // Waits until something is queued and returns the first text; others taken in the same round are
  // discarded, so use it where one text is expected.
  auto nextForBus = [&] {
    std::deque<std::string> taken;
    WaitFor([&] {
      taken = relay_->TakeForBus();
      return !taken.empty();
    });
    return taken.empty() ? std::string() : taken.front();
  };

  // Larger than one read: gathered whole, and compressed for the bus.
  std::string large = "<VNX source=\"CAM\"><Status>";
  while (large.size() < 100000) large += "<Tag Name=\"T" + std::to_string(large.size()) + "\" Value=\"1\"/>";
  large += "</Status></VNX>";
  service_.Send(large);
  // ToService undoes the compression, so comparing its result with the original covers the whole
  // way there and back.
  EXPECT_EQ(relay_->Rules().ToService(nextForBus()), large);

  // Beyond the cap: read and thrown away, and the message after it still arrives on the same connection.
  service_.Send("<VNX>" + std::string(Rs485Relay::kMaxMessage, ' ') + "</VNX>");
  service_.Send("<VNX source=\"CAM\"><Status a=\"2\"/></VNX>");
  // Getting the small message first shows that nothing of the large one was passed on.
  EXPECT_EQ(nextForBus(), "<VNX source=\"CAM\"><Status a=\"2\"/></VNX>");
  EXPECT_TRUE(relay_->Connected());
  // A single attempt proves that the connection was kept and not dropped and reopened.
  EXPECT_EQ(relay_->ConnectAttempts(), 1);
  relay_->Stop();
}

TEST(Rs485Relay, ServiceDownIsRetriedEveryHundredMilliseconds) {
  ManualTimeSource clock;
  ScopedClock scoped(&clock);
  const int port = ClosedLoopbackPort();
  // Counted before the relay exists and compared after its block has ended, so a socket left open
  // by a failed attempt would show.
  const int before = OpenDescriptorCount();
  {
    Rs485RelayParams params;
    params.servicePort = port;
    Rs485Relay relay(params);
    relay.Start();
    ASSERT_TRUE(WaitFor([&] { return relay.ConnectAttempts() == 1; }));
    int64_t advanced = 0;
    ASSERT_TRUE(WaitFor([&] {
      // Time moves in small steps so that the relay's thread can react in between.
      clock.AdvanceMs(20);
      advanced += 20;
      return relay.ConnectAttempts() >= 4;
    }));
    // The first attempt came before counting began. Attempts two to four need three waits of 100
    // ms each, so at least 300 ms must have been advanced.
    EXPECT_GE(advanced, 300);
    EXPECT_FALSE(relay.Connected());
    relay.Stop();
  }
  EXPECT_EQ(OpenDescriptorCount(), before);
}

}  // namespace
