/*
 * Exercises the UDP service from outside by sending request datagrams over loopback and comparing
 * the answers. An answer repeats the two request letters, carries its data and ends in a 16-bit
 * checksum, high byte first. The PrtService fixture starts the service before each test and stops
 * it afterwards; its tests set lanes through SendVnxMessage and measures through the channel's
 * state, then ask with a client. Measures carry no lane ids and are matched to the configured
 * lanes by order.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "FieldTestPeers.h"
#include "WaitFor.h"
#include "field/PrtChannel.h"
#include "foundation/IXML_Node.h"
#include "messaging/SendVnxMessage.h"

namespace {

// Takes ints so that expected answers can hold zero bytes and 0xFF; a string built from a plain
// literal would end at the first zero.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// A UDP client connected to the service.
class PrtClient {
 public:
  explicit PrtClient(int port) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Connecting a datagram socket sends nothing; it fixes the peer, so send needs no address and
    // recv takes datagrams from the service alone.
    connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  }
  ~PrtClient() { close(fd_); }
  void Send(const std::string& datagram) { send(fd_, datagram.data(), datagram.size(), 0); }
  // The next answer, "" when none came within ten real seconds.
  std::string Receive() {
    pollfd readable{fd_, POLLIN, 0};
    if (poll(&readable, 1, 10000) <= 0) return std::string();
    char buffer[1024];
    ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }

 private:
  int fd_;
};

class PrtService : public ::testing::Test {
 protected:
  void SetUp() override {
    FieldChannelParams params;
    params.port = 0;
    params.deviceName = "00408C1234AB";
    ASSERT_TRUE(StartPrtServerThread(params));
    channel_ = RunningPrtChannel();
  }
  void TearDown() override { StopPrtServerThread(); }
  PrtChannel* channel_ = nullptr;
};

TEST(PrtCrc, Vectors) {
  struct Case {
    std::string bytes;
    uint16_t crc;
  } cases[] = {{"123456789", 0x2189}, {"", 0x0000}, {Bytes({'G', 'S', 0xFF, 0xFF}), 0xDDA9}, {"A", 0x538D}};
  for (const Case& c : cases)
    EXPECT_EQ(PrtCrc16(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), c.crc) << c.bytes;
}

TEST_F(PrtService, BadRequestsGetNoAnswer) {
  PrtClient client(channel_->BoundPort());
  // One letter, an unknown second letter and a wrong first letter: an answer to one of these would
  // be received ahead of the expected one.
  client.Send("G");
  client.Send("GX");
  client.Send("XS");
  client.Send("GS");
  // Datagrams on loopback keep their order: the first answer is the one to "GS".
  EXPECT_EQ(client.Receive(), Bytes({0x47, 0x53, 0xFF, 0xFF, 0xDD, 0xA9}));
}

TEST_F(PrtService, LaneRecordsAndState) {
  SendVnxMessage(
      "<VNX><Config><Lanes><Lane LaneId=\"3\" LaneType=\"LOOP\"/><Lane LaneId=\"9\" LaneType=\"OTHER\"/>"
      "<Lane LaneId=\"4\" LaneType=\"QUEUE\"/></Lanes></Config></VNX>");
  ASSERT_EQ(channel_->State().LaneCount(), 2u);
  PrtClient client(channel_->BoundPort());
  client.Send("GO");
  EXPECT_EQ(client.Receive(), WithPrtCrc(Bytes({'G', 'O', 0})));

  // After the leading 9, loop lane 3 takes four values and queue lane 4 takes three. The 5 and 10
  // go out as the single byte 25, 300 as 0x01 0x2C and 513 as 0x02 0x01.
  channel_->State().UpdateMeasuresText("9,5,10,7,300,1,2,513");
  client.Send("GO");
  EXPECT_EQ(client.Receive(),
            WithPrtCrc(Bytes({'G', 'O', 1, 3, 0, 25, 7, 0x01, 0x2C, 4, 1, 0x00, 0x01, 0x00, 0x02, 0x02, 0x01})));
  // A = -1 sends A's low byte; the same first value does not count as a change; a short list drops the queue.
  channel_->State().UpdateMeasuresText("9,-1,10,7,300");
  client.Send("GO");
  EXPECT_EQ(client.Receive(), WithPrtCrc(Bytes({'G', 'O', 1, 3, 0, 0xFF, 7, 0x01, 0x2C})));

  // The change number in the GO answer stood at 1 after the first measures; "Not running" makes it
  // 2 and "Running" 3. The GS answer pairs the state with the leading measures value, 9.
  channel_->State().UpdateStateText("Not running");
  client.Send("GS");
  EXPECT_EQ(client.Receive(), WithPrtCrc(Bytes({'G', 'S', 1, 9})));
  channel_->State().UpdateStateText("Running");
  channel_->State().UpdateStateText("Other");  // also 0: no change
  client.Send("GOX");                          // bytes after the letter are ignored
  EXPECT_EQ(client.Receive().substr(0, 3), Bytes({'G', 'O', 3}));
}

TEST_F(PrtService, IdentityAnswer) {
  PrtClient client(channel_->BoundPort());
  client.Send("GI");
  std::string answer = client.Receive();
  ASSERT_GT(answer.size(), 2u);
  // The last two bytes are the checksum; the size check above keeps this subtraction from
  // wrapping.
  std::string text = answer.substr(0, answer.size() - 2);
  EXPECT_EQ(answer, WithPrtCrc(text));
  EXPECT_EQ(text.rfind("GI00408C1234AB|Curbwarden|1.0.1-1|", 0), 0u) << text;
  EXPECT_EQ(text.substr(text.size() - 3), "|?|");
}

TEST_F(PrtService, DatagramsSentBackToBackAreAllAnswered) {
  PrtClient client(channel_->BoundPort());
  for (int i = 0; i < 50; ++i) client.Send("GS");
  int answered = 0;
  while (answered < 50 && !client.Receive().empty()) ++answered;
  EXPECT_EQ(answered, 50);
}

TEST_F(PrtService, LanesAreCappedSoTheAnswerFitsADatagram) {
  std::string message = "<VNX><Config><Lanes>";
  for (int i = 0; i < 100; ++i) message += "<Lane LaneId=\"" + std::to_string(i) + "\" LaneType=\"QUEUE\"/>";
  message += "</Lanes></Config></VNX>";
  SendVnxMessage(message.c_str());
  EXPECT_EQ(channel_->State().LaneCount(), 63u);
  std::string values = "1";
  // Three values per queue lane, enough for all 100 lanes sent, so the cap and not a short list
  // limits the answer.
  for (int i = 0; i < 100 * 3; ++i) values += ",1000";
  channel_->State().UpdateMeasuresText(values.c_str());
  PrtClient client(channel_->BoundPort());
  client.Send("GO");
  // 63 queue records of 8 bytes, with 3 bytes before them and the checksum after: 3 + 504 + 2 =
  // 509.
  EXPECT_EQ(client.Receive().size(), 3u + 63u * 8u + 2u);
}

TEST(PrtChannel, StopWakesTheThreadAndClosesEverything) {
  // Taken before the channel exists and compared after the inner block, when the client's own
  // socket is closed too.
  const int before = OpenDescriptorCount();
  {
    FieldChannelParams params;
    params.port = 0;
    PrtChannel channel(params);
    ASSERT_TRUE(channel.Start());
    PrtClient client(channel.BoundPort());
    client.Send("GS");
    EXPECT_EQ(client.Receive().size(), 6u);
    channel.Stop();
  }
  EXPECT_EQ(OpenDescriptorCount(), before);
}

}  // namespace
