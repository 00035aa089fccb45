/*
 * Drives the multicast service through real UDP sockets on the loopback interface, with a second
 * socket playing another group member. Datagrams the peer sends pass from the service into the
 * input queues, and a processing rig, where a test starts one, turns them into table entries and
 * replies. The last test needs no network and steps a manual clock past the lifetime of a table
 * entry.
 */
#include "messaging/MulticastService.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "TempRoot.h"
#include "VnxTestSupport.h"
#include "WaitFor.h"
#include "foundation/ManualTimeSource.h"

namespace {

const char kGroup[] = "224.0.0.252";

// A group member on 127.0.0.1 at the service's port.
class MulticastPeer {
 public:
  explicit MulticastPeer(int port) : port_(port) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    // Must precede bind: the service already holds this UDP port on the same host, so the bind
    // would fail otherwise.
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in address;
    // Zeroing leaves the address at INADDR_ANY, so datagrams addressed to the group are received;
    // only the port is chosen.
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    bind(fd_, reinterpret_cast<struct sockaddr*>(&address), sizeof address);
    struct ip_mreq membership;
    inet_pton(AF_INET, kGroup, &membership.imr_multiaddr);
    inet_pton(AF_INET, "127.0.0.1", &membership.imr_interface);
    setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership);
    struct in_addr local;
    inet_pton(AF_INET, "127.0.0.1", &local);
    // Sends group traffic out on loopback, where the service listens, instead of on whichever
    // interface the routing table picks.
    setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof local);
  }
  ~MulticastPeer() { close(fd_); }
  void SendRaw(const std::string& bytes) {
    struct sockaddr_in group;
    std::memset(&group, 0, sizeof group);
    group.sin_family = AF_INET;
    group.sin_port = htons(static_cast<uint16_t>(port_));
    inet_pton(AF_INET, kGroup, &group.sin_addr);
    sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<struct sockaddr*>(&group), sizeof group);
  }
  // The next datagram holding needle, whole; "" when none comes within ten seconds.
  std::string WaitForDatagram(const std::string& needle) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Larger than any UDP payload over IPv4 (65507 bytes), so recv never cuts a datagram short.
    std::vector<char> buffer(70000);
    while (std::chrono::steady_clock::now() < limit) {
      struct pollfd readable = {fd_, POLLIN, 0};
      // Waits in slices of 100 ms so that the deadline is checked again even when nothing arrives.
      if (poll(&readable, 1, 100) != 1) continue;
      ssize_t got = recv(fd_, buffer.data(), buffer.size(), 0);
      std::string datagram(buffer.data(), got > 0 ? static_cast<size_t>(got) : 0);
      // Datagrams without the needle are dropped for good. The peer can also receive its own
      // sends: "<ReqAnaEnum" does not contain "<AnaEnum", so a request is not taken for the reply.
      if (datagram.find(needle) != std::string::npos) return datagram;
    }
    return std::string();
  }

 private:
  int fd_;
  int port_;
};

class MulticastServiceTest : public ::testing::Test {
 protected:
  MulticastServiceTest() {
    MulticastServiceParams params;
    // The tests ask ReceivePort() for the actual port after Start.
    params.port = 0;
    params.interfaceAddress = "127.0.0.1";
    params.loopback = true;
    params.destinators = &table_;
    params.input = &input_;
    service_.reset(new MulticastService(params));
  }
  ~MulticastServiceTest() override {
    // Also runs after a test that stopped the service itself, so a second Stop has to be harmless.
    service_->Stop();
    SetVnxNetworkOutput(nullptr);
  }
  bool IsMulticastDestinator(const std::string& name) {
    for (const Destinator& destinator : table_.Snapshot()) {
      if (destinator.name == name && destinator.multicast) return true;
    }
    return false;
  }

  DestinatorTable table_;
  VnxInputQueues input_;
  // Declared last and so destroyed first, as it was given pointers to the table and the queues.
  std::unique_ptr<MulticastService> service_;
};

TEST_F(MulticastServiceTest, DiscoveryByMulticastIsAnsweredToTheGroup) {
  ASSERT_TRUE(service_->Start());
  ProcessingLoopRig rig(&input_, &table_);
  ASSERT_TRUE(rig.Start());

  MulticastPeer peer(service_->ReceivePort());
  peer.SendRaw(EncodeVnxFrame("<VNX source=\"P1\"><ReqAnaEnum /></VNX>"));
  ASSERT_TRUE(WaitFor([&] { return IsMulticastDestinator("P1"); }));
  const std::string reply = peer.WaitForDatagram("<AnaEnum");
  EXPECT_EQ(reply, EncodeVnxFrame("<VNX source=\"DEV\"><AnaEnum id=\"DEV\" ProductName=\"Curbwarden\" /></VNX>"));
}

TEST_F(MulticastServiceTest, DatagramsThatAreNoWholeFrameAreIgnored) {
  ASSERT_TRUE(service_->Start());
  MulticastPeer peer(service_->ReceivePort());
  unsigned char length[4];
  EncodeVnxFrameLength(100, length);
  // Announces 100 bytes but carries 90.
  peer.SendRaw(std::string(reinterpret_cast<char*>(length), 4) + std::string(90, 'x'));
  peer.SendRaw(EncodeVnxFrame("<VNX source=\"P2\"><Big payload=\"" + std::string(16400, 'y') + "\" /></VNX>"));
  // Three bytes, fewer than the four of the length prefix.
  peer.SendRaw("<VN");
  // Sent last as a marker: if an earlier datagram had been queued, Pop would return that one
  // first. No rig runs here, so nothing else empties the queue.
  peer.SendRaw(EncodeVnxFrame("<VNX source=\"P3\"><Hello /></VNX>"));
  ASSERT_TRUE(WaitFor([&] { return input_.Size(VnxInput::kMulticast) >= 1; }));
  VnxInput from;
  std::string text;
  ASSERT_TRUE(input_.Pop(&from, &text, 0));
  EXPECT_EQ(text, "<VNX source=\"P3\"><Hello /></VNX>");
  EXPECT_FALSE(IsMulticastDestinator("P3"));  // only "ReqAnaEnum" makes a multicast peer
}

TEST_F(MulticastServiceTest, StopReturnsWhileNothingArrives) {
  ASSERT_TRUE(service_->Start());
  service_->Stop();
  EXPECT_EQ(service_->ReceivePort(), 0);
}

TEST(MulticastDestinators, TheFlagDropsTenSecondsAfterTheLastReqAnaEnum) {
  ManualTimeSource clock;
  ScopedClock scope(&clock);
  DestinatorTable table;
  IXML_Node* request = CreateXMLNode("ReqAnaEnum", nullptr);
  table.BindMulticast("P1", request);
  table.BindMulticast("", request);  // no destinator without a name
  ASSERT_EQ(table.Snapshot().size(), 1u);
  clock.AdvanceMs(9000);
  table.BindMulticast("P1", request);  // renews last seen
  clock.AdvanceMs(9000);
  // 18000 ms after the first request but 9000 ms after the renewal, so the entry stays.
  table.Prune();
  EXPECT_EQ(table.Snapshot().size(), 1u);
  // Brings the age since the renewal to 10001 ms, just past ten seconds, and the whole entry goes.
  clock.AdvanceMs(1001);
  table.Prune();
  EXPECT_TRUE(table.Snapshot().empty());
  DeleteXMLNode(request);
}

}  // namespace
