/*
 * Packs H.264 frames into RTP packets and sends them over UDP from a thread of its own. Write
 * splits a frame at its start codes and passes each NAL, whole or in fragments, to QueuePacket;
 * the sender thread takes the packets in order. lock_ guards the queue, the stop flag and the copy
 * of the latest packet, but the sequence number changes outside it, so one thread at a time may
 * write. A full queue drops new packets and does not make the writer wait.
 */
#include "messaging/RTPClient.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>
#include <random>

#include "foundation/LogEvent.h"

namespace {

constexpr unsigned char kPayloadType = 96;
constexpr unsigned char kFuA = 28;

}  // namespace

// Records the offset just behind each 00 00 00 01: the bytes 00 00 00 01 65 give position 4, where
// the NAL header 65 stands.
size_t FindStartCodes(const unsigned char* data, size_t size, std::vector<size_t>* positions) {
  positions->clear();
  for (size_t i = 3; i < size; ++i) {
    if (data[i] == 1 && data[i - 1] == 0 && data[i - 2] == 0 && data[i - 3] == 0) positions->push_back(i + 1);
  }
  return positions->size();
}

// Milliseconds times 90 give the 90 kHz video clock: 1 s and 500000 us are 1500 ms, hence 135000.
// The cast lets the value wrap at 32 bits.
uint32_t RtpTimestamp(const struct timeval& time) {
  const uint64_t milliseconds =
      static_cast<uint64_t>(time.tv_sec) * 1000u + static_cast<uint64_t>(time.tv_usec) / 1000u;
  return static_cast<uint32_t>(milliseconds * 90u);
}

RTPClient::RTPClient(int socket, const std::string& address, int port) : socket_(socket), address_(address), port_(port) {
  std::memset(&destination_, 0, sizeof destination_);
  destination_.sin_family = AF_INET;
  destination_.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address.c_str(), &destination_.sin_addr);
  std::random_device random;
  sequence_ = static_cast<uint16_t>(random());
  ssrc_ = static_cast<uint32_t>(random());
  // Started last, once the destination the thread sends to is filled in.
  sender_ = std::thread([this] { SendThread(); });
}

RTPClient::~RTPClient() { Stop(); }

int RTPClient::Stop() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  // The server and a look-up's caller may stop it at once: one of them joins.
  std::lock_guard<std::mutex> joining(joinLock_);
  if (sender_.joinable()) sender_.join();
  return 1;
}

int RTPClient::SendRaw(int socket, const unsigned char* data, size_t size) {
  return static_cast<int>(
      sendto(socket, data, size, 0, reinterpret_cast<const struct sockaddr*>(&destination_), sizeof destination_));
}

void RTPClient::QueuePacket(const unsigned char* payload, size_t size, uint32_t timestamp, bool marker) {
  std::vector<unsigned char> packet(kHeaderBytes + size);
  // RTP version 2 without padding, extension or contributing sources; the multi-byte fields below
  // are in network byte order.
  packet[0] = 0x80;
  packet[1] = static_cast<unsigned char>(kPayloadType | (marker ? 0x80 : 0));
  packet[2] = static_cast<unsigned char>(sequence_ >> 8);
  packet[3] = static_cast<unsigned char>(sequence_);
  for (int i = 0; i < 4; ++i) {
    packet[4 + i] = static_cast<unsigned char>(timestamp >> (24 - 8 * i));
    packet[8 + i] = static_cast<unsigned char>(ssrc_ >> (24 - 8 * i));
  }
  std::memcpy(packet.data() + kHeaderBytes, payload, size);
  // Advances even when the packet is dropped below, so the receiver can see the gap.
  ++sequence_;
  bool first = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    packet_.assign(packet.begin(), packet.end());
    // A stopped client has nobody to send it: it keeps nothing.
    if (stop_) return;
    if (queue_.size() >= kMaxQueuedPackets) {
      // Only the first drop of a run is logged; a packet that finds room again ends the run.
      first = !dropping_;
      dropping_ = true;
    } else {
      dropping_ = false;
      queue_.push_back(std::move(packet));
    }
  }
  if (first) {
    LogEvent(__FILE__, 1, "system", -1, "RTP", LogTypeError, 0, "RTP client %s:%d is behind: packets dropped",
             address_.c_str(), port_);
  }
  wake_.notify_one();
}

std::vector<unsigned char> RTPClient::GetPacketBuffer() {
  std::lock_guard<std::mutex> guard(lock_);
  return packet_;
}

void RTPClient::SendThread() {
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    // Packets still queued at a stop are not sent.
    if (stop_) return;
    std::vector<unsigned char> packet = std::move(queue_.front());
    queue_.pop_front();
    // The packet has left the queue, so it is sent without the lock and writers can go on
    // queueing.
    lock.unlock();
    SendRaw(socket_, packet.data(), packet.size());
    lock.lock();
  }
}

int RTPClientH264::Write(const unsigned char* data, size_t size, const struct timeval& time) {
  std::vector<size_t> starts;
  if (data == nullptr || FindStartCodes(data, size, &starts) == 0) return 0;
  const uint32_t timestamp = RtpTimestamp(time);
  std::vector<unsigned char> payload;
  for (size_t n = 0; n < starts.size(); ++n) {
    const size_t begin = starts[n];
    // The next position lies behind its 4-byte start code, so the NAL ends 4 bytes before it.
    const size_t end = n + 1 < starts.size() ? starts[n + 1] - 4 : size;
    // A NAL with no byte after its header is skipped.
    if (end <= begin || end - begin < 2) continue;
    const unsigned char header = data[begin];
    const unsigned char* nal = data + begin + 1;
    size_t left = end - begin - 1;
    if (left <= kMaxNalData) {
      payload.assign(data + begin, data + end);
      QueuePacket(payload.data(), payload.size(), timestamp, true);
      continue;
    }
    // More than kMaxNalData bytes remain here, so there are at least two fragments and none is
    // both first and last.
    bool firstFragment = true;
    while (left > 0) {
      const bool last = left <= kMaxNalData;
      const size_t piece = last ? left : kMaxNalData;
      payload.resize(2 + piece);
      // The NAL header is not sent itself but spread over two bytes. For header 0x65 the first is
      // 0x7C; the second is 0x85 at the start, 0x05 in between and 0x45 at the end.
      payload[0] = static_cast<unsigned char>((header & 0x60) | kFuA);
      payload[1] = static_cast<unsigned char>((header & 0x1F) | (firstFragment ? 0x80 : 0) | (last ? 0x40 : 0));
      std::memcpy(payload.data() + 2, nal, piece);
      QueuePacket(payload.data(), payload.size(), timestamp, last);
      nal += piece;
      left -= piece;
      firstFragment = false;
    }
  }
  return 1;
}
