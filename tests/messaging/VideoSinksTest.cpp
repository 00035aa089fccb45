/*
 * Tests two ways out for video: a ring of JPEG frames, and a server that cuts H.264 frames into
 * RTP packets. The ring is filled with compressed images, or with plain bytes to test its limits,
 * and then read back slot by slot. For RTP, a PacketSink receives on the loopback address what a
 * server writes to a client added with the sink's port, and the packets are compared with the
 * frame that went in. Nal builds the units of those frames, start code included.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/JpegFrameCompressor.h"
#include "imaging/JpegFrameDecompressor.h"
#include "messaging/MJPEGOutputBuffer.h"
#include "messaging/RTPServer.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The pattern in every seventh pixel keeps the image from being flat. The compressor's array is
// copied and then freed here with delete[], so it must come back non-null.
Bytes Jpeg(int width, int height, unsigned char shade) {
  std::vector<unsigned char> pixels(static_cast<size_t>(width * height), shade);
  for (size_t i = 0; i < pixels.size(); i += 7) pixels[i] = static_cast<unsigned char>(i);
  int length = 0;
  unsigned char* jpeg = JpegCompressToBuffer(pixels.data(), width, height, JPEG_FORMAT_GREY, 20, &length);
  Bytes bytes(jpeg, jpeg + length);
  delete[] jpeg;
  return bytes;
}

TEST(MJPEGOutputBuffer, FramesComeBackWholeInOrder) {
  MJPEGOutputBuffer ring;
  ring.Allocate(64 * 1024);
  const struct timeval now = {0, 0};
  const std::vector<std::pair<int, int>> sizes = {{64, 48}, {160, 120}, {320, 240}};
  std::vector<Bytes> frames;
  for (size_t i = 0; i < sizes.size(); ++i) {
    frames.push_back(Jpeg(sizes[i].first, sizes[i].second, static_cast<unsigned char>(40 * i)));
    ASSERT_EQ(ring.Write(frames.back().data(), frames.back().size(), now), 1);
  }
  for (size_t i = 0; i < frames.size(); ++i) {
    Bytes read(ring.GetReadBuffer(), ring.GetReadBuffer() + ring.GetReadLength());
    EXPECT_TRUE(read == frames[i]) << i;
    int width = 0;
    int height = 0;
    int colour = 0;
    unsigned char* pixels = JpegDecompressWithSize(&JpegFrameDecompressor::Instance(), read.data(),
                                                   static_cast<int>(read.size()), &width, &height, &colour);
    EXPECT_NE(pixels, nullptr);
    EXPECT_EQ(width, sizes[i].first);
    EXPECT_EQ(height, sizes[i].second);
    delete[] pixels;
    ring.AdvanceRead();
  }
}

TEST(MJPEGOutputBuffer, OversizedFramesAreIgnoredAndTheWriterWraps) {
  MJPEGOutputBuffer ring;
  ring.Allocate(1000);
  const struct timeval now = {0, 0};
  // One byte over the 1000 allocated: TryWrite gives 0 and the write index does not move.
  Bytes big(1001, 1);
  EXPECT_EQ(ring.TryWrite(big.data(), big.size()), 0);
  EXPECT_EQ(ring.GetWriteIndex(), 0);
  for (int i = 0; i < 6; ++i) {
    Bytes frame(10 + static_cast<size_t>(i), static_cast<unsigned char>(i));
    ring.Write(frame.data(), frame.size(), now);
  }
  // Six writes leave the index at 1, so the ring has five slots: 1, 2, 3, 4, 0, 1. Frame i is 10 +
  // i bytes of value i, so the sixth is 15 bytes of 5.
  EXPECT_EQ(ring.GetWriteIndex(), 1);
  // The sixth write lapped the reader: slot 0 now holds it.
  EXPECT_EQ(ring.GetReadLength(), 15u);
  EXPECT_EQ(ring.GetReadBuffer()[0], 5);
}

// A UDP socket on 127.0.0.1 that collects RTP packets.
class PacketSink {
 public:
  PacketSink() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    // The port was zeroed above, so the system picks a free one here; getsockname then reads back
    // which, for the server's AddClient.
    bind(fd_, reinterpret_cast<struct sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<struct sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~PacketSink() { close(fd_); }
  int Port() const { return port_; }
  // count packets, each bounded by ten seconds.
  std::vector<Bytes> Receive(size_t count) {
    std::vector<Bytes> packets;
    while (packets.size() < count) {
      struct pollfd readable = {fd_, POLLIN, 0};
      // On a timeout or an error the loop ends and fewer packets come back, so callers check the
      // size.
      if (poll(&readable, 1, 10000) != 1) break;
      // One recv takes one datagram and drops what does not fit. The largest packet expected here
      // is 12 + 2 + 1426 = 1440 bytes, well within 2000.
      Bytes packet(2000);
      ssize_t got = recv(fd_, packet.data(), packet.size(), 0);
      if (got <= 0) break;
      packet.resize(static_cast<size_t>(got));
      packets.push_back(packet);
    }
    return packets;
  }

 private:
  int fd_;
  int port_ = 0;
};

// The size counts the header byte but not the four-byte start code, so Nal(0x67, 10) is 14 bytes
// long. The filler, i * 13 modulo 256, is zero only where i is a multiple of 256, so two zeros
// never stand together in it and no false start code arises.
Bytes Nal(unsigned char header, size_t size) {
  Bytes nal = {0, 0, 0, 1, header};
  for (size_t i = 1; i < size; ++i) nal.push_back(static_cast<unsigned char>(i * 13));
  return nal;
}

TEST(RTPServer, AnH264FrameBecomesRfcPackets) {
  PacketSink sink;
  RTPServer server("127.0.0.1", 0);
  ASSERT_EQ(server.AddClient("127.0.0.1", sink.Port()), 1);
  Bytes sps = Nal(0x67, 10);
  Bytes pps = Nal(0x68, 4);
  Bytes slice = Nal(0x65, 3000);
  Bytes frame;
  for (const Bytes* nal : {&sps, &pps, &slice}) frame.insert(frame.end(), nal->begin(), nal->end());
  const struct timeval time = {10, 500000};
  server.Write(frame.data(), frame.size(), time);
  std::vector<Bytes> packets = sink.Receive(5);
  ASSERT_EQ(packets.size(), 5u);

  // 10500 ms times the 90 ticks per millisecond of the 90 kHz video clock is 945000, the same for
  // all packets of the frame.
  const uint32_t expectedTimestamp = (10 * 1000 + 500) * 90;
  // Each of the two single packets is marked, but of the slice only the last fragment.
  const bool markers[] = {true, true, false, false, true};
  // The slice's header byte travels inside the FU bytes, so 2999 of its 3000 bytes are split up:
  // 1426 + 1426 + 147.
  const size_t dataBytes[] = {10, 4, 1426, 1426, 147};  // single packets hold the header byte too
  uint32_t ssrc = 0;
  for (size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE(i);
    const Bytes& p = packets[i];
    EXPECT_EQ(p[0], 0x80);
    EXPECT_EQ(p[1] & 0x7F, 96);
    EXPECT_EQ((p[1] & 0x80) != 0, markers[i]);
    const uint16_t sequence = static_cast<uint16_t>(p[2] << 8 | p[3]);
    const uint16_t firstSequence = static_cast<uint16_t>(packets[0][2] << 8 | packets[0][3]);
    // The cast lets the expected number wrap from 65535 to 0 within the frame, whatever the first
    // number is.
    EXPECT_EQ(sequence, static_cast<uint16_t>(firstSequence + i));
    EXPECT_EQ(static_cast<uint32_t>(p[4]) << 24 | p[5] << 16 | p[6] << 8 | p[7], expectedTimestamp);
    const uint32_t packetSsrc = static_cast<uint32_t>(p[8]) << 24 | p[9] << 16 | p[10] << 8 | p[11];
    if (i == 0) ssrc = packetSsrc;
    EXPECT_EQ(packetSsrc, ssrc);
    EXPECT_EQ(p.size(), 12 + (i < 2 ? 0 : 2) + dataBytes[i]);
  }
  // FU indicator and header of the three fragments.
  for (size_t i = 2; i < 5; ++i) {
    // 0x65 & 0x60 keeps the two importance bits, and 28 is the FU-A type, giving 0x7C.
    EXPECT_EQ(packets[i][12], (0x65 & 0x60) | 28);
    // Type 5 with the start bit on the first fragment and the end bit on the last: 0x85, 0x05,
    // 0x45.
    EXPECT_EQ(packets[i][13], 0x05 | (i == 2 ? 0x80 : 0) | (i == 4 ? 0x40 : 0));
  }
  // Reassembled, the NAL units equal the input.
  Bytes rebuilt;
  for (size_t i = 0; i < 2; ++i) {
    rebuilt.insert(rebuilt.end(), {0, 0, 0, 1});
    rebuilt.insert(rebuilt.end(), packets[i].begin() + 12, packets[i].end());
  }
  // The fragments do not hold the 0x65 header as a byte of its own, so it is put back by hand and
  // the data is taken from offset 14, after the 12-byte RTP header and two FU bytes.
  rebuilt.insert(rebuilt.end(), {0, 0, 0, 1, 0x65});
  for (size_t i = 2; i < 5; ++i) rebuilt.insert(rebuilt.end(), packets[i].begin() + 14, packets[i].end());
  EXPECT_TRUE(rebuilt == frame);
}

TEST(RTPServer, ManyNalUnitsAreAllSent) {
  PacketSink sink;
  RTPServer server("127.0.0.1", 0);
  ASSERT_EQ(server.AddClient("127.0.0.1", sink.Port()), 1);
  Bytes frame;
  for (int i = 0; i < 40; ++i) {
    Bytes nal = Nal(0x41, 20);
    frame.insert(frame.end(), nal.begin(), nal.end());
  }
  std::vector<size_t> starts;
  // There are 40 start codes, and each 20-byte unit fits in one packet, so 40 packets are due.
  EXPECT_EQ(FindStartCodes(frame.data(), frame.size(), &starts), 40u);
  server.Write(frame.data(), frame.size(), {1, 0});
  EXPECT_EQ(sink.Receive(40).size(), 40u);
}

TEST(RTPServer, ClientLimitAndReferences) {
  RTPServer server("127.0.0.1", 0);
  EXPECT_EQ(server.AddClient("127.0.0.1", 40000), 1);
  // The full test comes first, even for the same client.
  EXPECT_EQ(server.AddClient("127.0.0.1", 40000), 0);
  server.SetMaxClients(2);
  // Adding the same client again raises its reference count, not the number of clients, so it
  // takes two DelClient calls to remove it.
  EXPECT_EQ(server.AddClient("127.0.0.1", 40000), 1);
  EXPECT_EQ(server.GetClientCount(), 1);
  EXPECT_EQ(server.GetClientRefCount("127.0.0.1", 40000), 2);
  server.DelClient("127.0.0.1", 40000);
  EXPECT_TRUE(server.HasClient("127.0.0.1", 40000));
  server.DelClient("127.0.0.1", 40000);
  EXPECT_FALSE(server.HasClient("127.0.0.1", 40000));
  EXPECT_EQ(server.AddClient("127.0.0.1", 40001), 1);  // destroying the server joins this one
}

// A look-up shares the client it finds: a later DelClient stops it but frees nothing its holder still reads.
TEST(RTPServer, AFoundClientOutlivesItsRemoval) {
  PacketSink sink;
  RTPServer server("127.0.0.1", 0);
  server.SetMaxClients(2);
  EXPECT_EQ(server.FindClient("127.0.0.1", sink.Port()), nullptr);
  ASSERT_EQ(server.AddClient("127.0.0.1", sink.Port()), 1);
  std::shared_ptr<RTPClient> found = server.FindClient("127.0.0.1", sink.Port());
  ASSERT_NE(found, nullptr);
  EXPECT_TRUE(found->Matches("127.0.0.1", sink.Port()));
  EXPECT_EQ(server.FindClient("127.0.0.1", sink.Port() + 1), nullptr);
  EXPECT_EQ(server.FindClient("127.0.0.2", sink.Port()), nullptr);

  Bytes frame = Nal(0x67, 10);
  server.Write(frame.data(), frame.size(), {1, 0});
  ASSERT_EQ(sink.Receive(1).size(), 1u);
  server.DelClient("127.0.0.1", sink.Port());
  EXPECT_FALSE(server.HasClient("127.0.0.1", sink.Port()));
  // Still whole for its holder: its address, its count, the packet it built; a frame given to it is built, not sent.
  EXPECT_TRUE(found->Matches("127.0.0.1", sink.Port()));
  EXPECT_EQ(found->GetRefCount(), 0);
  EXPECT_EQ(found->Write(frame.data(), frame.size(), {2, 0}), 1);
  // 12 header bytes and the NAL unit without its start code.
  EXPECT_EQ(found->GetPacketBuffer().size(), 12u + 10u);
  EXPECT_EQ(found->Stop(), 1);
}

// The packet buffer is a copy of the last packet a write built: the last client's last packet, kept after the
// clients leave.
TEST(RTPServer, ThePacketBufferIsACopyOfTheLastPacketBuilt) {
  PacketSink first;
  PacketSink last;
  Bytes held;
  {
    RTPServer server("127.0.0.1", 0);
    EXPECT_TRUE(server.GetPacketBuffer().empty());
    server.SetMaxClients(2);
    ASSERT_EQ(server.AddClient("127.0.0.1", first.Port()), 1);
    ASSERT_EQ(server.AddClient("127.0.0.1", last.Port()), 1);
    Bytes frame = Nal(0x67, 10);
    Bytes slice = Nal(0x65, 3000);
    frame.insert(frame.end(), slice.begin(), slice.end());
    server.Write(frame.data(), frame.size(), {10, 500000});
    // One packet for the small unit and three fragments for the slice.
    std::vector<Bytes> sent = last.Receive(4);
    ASSERT_EQ(sent.size(), 4u);
    ASSERT_EQ(first.Receive(4).size(), 4u);
    held = server.GetPacketBuffer();
    EXPECT_TRUE(held == sent.back());
    EXPECT_EQ(held.size(), 12u + 2u + 147u);
    EXPECT_LE(held.size(), RTPClient::kHeaderBytes + RTPClient::kMaxPayload);
    // A frame without a start code builds nothing and leaves the buffer as it was.
    const Bytes none(20, 7);
    server.Write(none.data(), none.size(), {11, 0});
    EXPECT_TRUE(server.GetPacketBuffer() == held);
    server.DelClient("127.0.0.1", first.Port());
    server.DelClient("127.0.0.1", last.Port());
    EXPECT_TRUE(server.GetPacketBuffer() == held);
  }
  EXPECT_EQ(held[1] & 0x80, 0x80);  // the copy outlives the server: the slice's last fragment, marked
}

}  // namespace
