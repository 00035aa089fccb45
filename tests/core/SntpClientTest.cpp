/*
 * Checks the SNTP query against a real chronyd and against UDP peers run by the test, then the
 * clock correction and the exception texts. A peer answers from its own thread with packets built
 * from the request, so a case can spoil one field of an otherwise valid reply. Both fixtures
 * register their NetworkSettings as log context and unregister it before it is destroyed. The
 * clock correction runs on the manual clock with a recording host, so the machine's time stays as
 * it is.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "ConfigFixture.h"
#include "LoopbackSocket.h"
#include "WaitFor.h"
#include "core/DeviceExceptions.h"
#include "core/LogAccessors.h"
#include "core/NetworkSettings.h"
#include "core/SntpClient.h"
#include "foundation/ChildProcess.h"
#include "foundation/HostOperations.h"

namespace {

// A UDP socket on 127.0.0.1 with a kernel-picked port.
class UdpPeer {
 public:
  UdpPeer() : fd_(BindLoopback(SOCK_DGRAM, &port_)) {}
  ~UdpPeer() {
    // The thread polls fd_, so it is stopped and joined before the descriptor is closed.
    // Destroying a thread that is still joinable would end the process.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  int Port() const { return port_; }
  // Answers each request with the packets that make builds from it.
  void Serve(std::function<std::vector<std::vector<uint8_t>>(const uint8_t* request)> make) {
    // The function is copied into the thread, so the caller's may go. Call this once per peer:
    // assigning over a running thread ends the process.
    thread_ = std::thread([this, make] {
      while (!stop_) {
        pollfd in{fd_, POLLIN, 0};
        // The 20 ms limit lets the loop look at stop_ again even when no request comes, so the
        // destructor never waits long.
        if (poll(&in, 1, 20) <= 0) continue;
        uint8_t request[64];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        ssize_t n = recvfrom(fd_, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from), &length);
        // Reply reads the request up to byte 47, so anything shorter is passed over. A failed
        // receive, -1, is caught here too.
        if (n < 48) continue;
        for (const auto& reply : make(request))
          sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
      }
    });
  }

 private:
  int port_ = 0;  // set by the descriptor's initialiser, so declared first
  int fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A server reply to request: mode 4, the stratum given, originate = the request's transmit time, receive and
// transmit times the request's plus shiftSeconds.
std::vector<uint8_t> Reply(const uint8_t* request, int stratum, uint32_t shiftSeconds, bool echoOriginate = true) {
  // Fields not set below stay zero, among them the originate time when it is not echoed.
  std::vector<uint8_t> reply(48, 0);
  reply[0] = 0x1C;  // version 3, server
  reply[1] = static_cast<uint8_t>(stratum);
  if (echoOriginate) std::memcpy(&reply[24], request + 40, 8);
  // The bytes are in network order. The first is widened to unsigned before its shift, since 0x80
  // or more shifted by 24 would not fit an int. Adding the shift wraps at 32 bits, as the field
  // does.
  uint32_t seconds = (static_cast<uint32_t>(request[40]) << 24 | request[41] << 16 | request[42] << 8 | request[43]) +
                     shiftSeconds;
  // Receive time at 32 and transmit time at 40 are equal, as if the server took no time. The
  // fraction is copied unchanged, so the shift is in whole seconds.
  for (int at : {32, 40}) {
    reply[at] = seconds >> 24;
    reply[at + 1] = (seconds >> 16) & 0xFF;
    reply[at + 2] = (seconds >> 8) & 0xFF;
    reply[at + 3] = seconds & 0xFF;
    std::memcpy(&reply[at + 4], request + 44, 4);
  }
  return reply;
}

class SntpClientTest : public ConfigFixture {
 protected:
  void SetUp() override {
    ConfigFixture::SetUp();
    network_.SetCurrentIp("127.0.0.1");
    RegisterLogContext(nullptr, &network_);
  }
  void TearDown() override {
    UnregisterLogContext();
    ConfigFixture::TearDown();
  }
  NetworkSettings network_;
};

// A real clock for the tests that talk to a peer: the manual one would never reach the reply deadline.
class SntpPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    network_.SetCurrentIp("127.0.0.1");
    RegisterLogContext(nullptr, &network_);
  }
  void TearDown() override { UnregisterLogContext(); }
  NetworkSettings network_;
};

int FreeUdpPort() {
  // The kernel picks the port, and the probe closes on return so that the server can bind that
  // number.
  UdpPeer probe;
  return probe.Port();
}

// chrony's package, or only its chronyd where installing the package would have replaced the host's time daemon
// (scripts/install-deps.sh unpacks it into build/peers of the tree).
std::string ChronydPath() {
  const std::string unpacked = std::string(CURBWARDEN_FIXTURES) + "/../../build/peers/chrony/usr/sbin/chronyd";
  // An executable chronyd of the system comes first. The unpacked path is returned without a look
  // at whether it exists.
  return access("/usr/sbin/chronyd", X_OK) == 0 ? "/usr/sbin/chronyd" : unpacked;
}

}  // namespace

TEST_F(SntpPeerTest, OffsetFromChronydNearZero) {
  TempRoot root;
  const std::string conf = root.Path() + "/chrony.conf";
  int port = FreeUdpPort();
  // Its own port, pid file and drift file, and no command socket: a chronyd the host runs keeps its own.
  std::ofstream(conf) << "port " << port << "\nbindaddress 127.0.0.1\nlocal stratum 8\nallow 127.0.0.1\ncmdport 0\n"
                      << "bindcmdaddress /\npidfile " << root.Path() << "/chronyd.pid\ndriftfile " << root.Path()
                      << "/drift\n";
  const std::string chronyd = ChronydPath();
  int out = -1;
  // -x keeps this chronyd from adjusting the system clock, and -d keeps it in the foreground, so
  // that pid is the process to end later.
  pid_t pid = SpawnWithPipes8Args(chronyd.c_str(), "-x", "-d", "-u", "root", "-f", conf.c_str(), "-L", "0", nullptr,
                                  &out);
  ASSERT_GT(pid, 0);
  int result = 0, seconds = -1, milliseconds = -1;
  bool negative = true;
  // Until the server has bound its port the queries are refused at once.
  WaitFor([&] { return (result = SntpQueryOffset("127.0.0.1", port, &seconds, &milliseconds, &negative)) == 1; });
  // The server is ended and waited for before the result is asserted, as a failing ASSERT leaves
  // the test at once and would leave the child running.
  kill(pid, SIGTERM);
  if (out >= 0) close(out);
  WaitChildExitCode(pid);
  ASSERT_EQ(result, 1);
  // Both sides read the same clock, so the offset is close to zero and may have either sign;
  // negative is therefore not checked.
  EXPECT_EQ(seconds, 0);
  EXPECT_LT(milliseconds, 100);
}

TEST_F(SntpPeerTest, SilentOrForgingServersGiveTimeOuts) {
  struct {
    const char* what;
    std::function<std::vector<std::vector<uint8_t>>(const uint8_t*)> make;
  } cases[] = {
      {"silent", [](const uint8_t*) { return std::vector<std::vector<uint8_t>>{}; }},
      {"forged",
       [](const uint8_t* request) {
         // Each of the four packets is wrong in one way: stratum 0, no echo of the request's time,
         // 40 bytes instead of 48, client mode. None may be taken as an answer, so the query ends
         // like the silent case.
         std::vector<uint8_t> shortReply = Reply(request, 2, 10);
         shortReply.resize(40);
         std::vector<uint8_t> clientMode = Reply(request, 2, 10);
         // 0x1B is 00 011 011: version 3 as in a good reply, but mode 3, a client.
         clientMode[0] = 0x1B;
         return std::vector<std::vector<uint8_t>>{Reply(request, 0, 10), Reply(request, 2, 10, false), shortReply,
                                                  clientMode};
       }},
  };
  for (const auto& c : cases) {
    UdpPeer peer;
    peer.Serve(c.make);
    int seconds = 0, milliseconds = 0;
    bool negative = false;
    EXPECT_EQ(SntpQueryOffset("127.0.0.1", peer.Port(), &seconds, &milliseconds, &negative), -1) << c.what;
  }
  int seconds = 0, milliseconds = 0;
  bool negative = false;
  // A name that cannot be resolved gives 0, apart from the -1 of a server that does not answer.
  // The ending .invalid is reserved and never resolves.
  EXPECT_EQ(SntpQueryOffset("no-such-host.invalid", 123, &seconds, &milliseconds, &negative), 0);
}

TEST_F(SntpPeerTest, ValidReplyGivesItsOffset) {
  UdpPeer peer;
  peer.Serve([](const uint8_t* request) { return std::vector<std::vector<uint8_t>>{Reply(request, 3, 10)}; });
  int seconds = 0, milliseconds = 0;
  bool negative = true;
  ASSERT_EQ(SntpQueryOffset("127.0.0.1", peer.Port(), &seconds, &milliseconds, &negative), 1);
  EXPECT_FALSE(negative);
  // With both server times 10 s ahead and a round trip of d, the offset is (10 + 10 - d) / 2. A
  // round trip of 4 ms gives 9.998 s, hence the second form.
  EXPECT_TRUE(seconds == 10 || (seconds == 9 && milliseconds > 900)) << seconds << "." << milliseconds;
}

TEST_F(SntpClientTest, ClockOffsetsMoveTheClockAndAreNoted) {
  RecordingHostOperations host;
  Env::SetHost(&host);
  MakeDirs(root_("/nand/Vantrel/Workdir/Temp").c_str());
  const int64_t before = clock_.RealtimeNs();
  // Below 50 ms nothing is moved and no operation is recorded, yet the call succeeds; 50 ms is the
  // first offset applied.
  EXPECT_TRUE(ApplyClockOffset(0, 49, false));
  EXPECT_EQ(clock_.RealtimeNs(), before);
  EXPECT_TRUE(host.Records().empty());
  EXPECT_TRUE(ApplyClockOffset(0, 50, false));
  EXPECT_EQ(clock_.RealtimeNs(), before + 50000000LL);
  // The last argument makes the offset negative, so the clock goes back 2 s from its corrected
  // time.
  EXPECT_TRUE(ApplyClockOffset(2, 0, true));
  EXPECT_EQ(clock_.RealtimeNs(), before + 50000000LL - 2000000000LL);
  EXPECT_EQ(host.Records().size(), 2u);
  // Both lines are found, so the second correction was added to the file and did not replace the
  // first.
  const std::string timing = Read(root_("/nand/Vantrel/Workdir/Temp/timing.txt"));
  EXPECT_NE(timing.find("(delta_seconds=0 delta_milliseconds=50 negatif=0)\n"), std::string::npos);
  EXPECT_NE(timing.find("(delta_seconds=2 delta_milliseconds=0 negatif=1)\n"), std::string::npos);
  // The host is local to this test, so Env has to let go of it before the test returns.
  Env::SetHost(nullptr);
}

TEST(DeviceExceptions, NamesAndMessages) {
  // Codes without a message of their own, here 0 and 10, fall back to the generic text.
  EXPECT_STREQ(VexoException(0).what(), "Generic error");
  EXPECT_STREQ(VexoException(10).what(), "Generic error");
  EXPECT_STREQ(VexoException(1).what(), "The suggested IPv4 address is invalid");
  // 11 lies past the last name and gives an empty text, not null.
  EXPECT_STREQ(OnvifException::SubcodeName(11), "");
  EXPECT_STREQ(OnvifException::SubcodeName(10), "ter:NtpServerUndefined");
  // 1 selects the fault code and 6 the subcode checked below. The text of 300 characters is cut to
  // 256.
  OnvifException e(1, 6, 0, std::string(300, 'x').c_str());
  EXPECT_STREQ(e.GetFaultCodeName(), "SOAP-ENV:Sender");
  EXPECT_STREQ(e.GetSubcodeName(), "ter:InvalidIPv4Address");
  EXPECT_EQ(std::strlen(e.GetText()), 256u);
}
