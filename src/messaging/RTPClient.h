// One unicast receiver of an RTP server: frames are cut into RTP packets (H.264 per RFC 6184: single NAL unit
// packets and FU-A fragments) on the writer's thread and sent by the client's own sender thread. The packet queue is
// guarded by the client's mutex; Stop ends and joins the thread.
#pragma once

#include <netinet/in.h>
#include <sys/time.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The offsets just after each four-byte start code 00 00 00 01, in order; the count.
size_t FindStartCodes(const unsigned char* data, size_t size, std::vector<size_t>* positions);

class RTPClient {
 public:
  static constexpr size_t kHeaderBytes = 12;
  static constexpr size_t kMaxPayload = 1428;
  // Packets waiting at most; newer ones are dropped while the queue is full.
  static constexpr size_t kMaxQueuedPackets = 4096;

  // socket: the server's UDP socket (not owned). Starts the sender thread; the sequence number and the SSRC are
  // random.
  RTPClient(int socket, const std::string& address, int port);
  virtual ~RTPClient();
  RTPClient(const RTPClient&) = delete;
  RTPClient& operator=(const RTPClient&) = delete;

  // Packetises one frame into the queue. Called from one thread at a time.
  virtual int Write(const unsigned char* data, size_t size, const struct timeval& time) = 0;

  bool Matches(const std::string& address, int port) const { return address == address_ && port == port_; }
  // Ends and joins the sender thread; what is still queued is dropped, and later packets are built but not queued.
  // Any thread but the sender's, several at once. 1.
  int Stop();
  int SendRaw(int socket, const unsigned char* data, size_t size);
  int AddRef() { return ++references_; }
  int Release() { return --references_; }
  int GetRefCount() const { return references_.load(); }
  uint32_t GetSsrc() const { return ssrc_; }
  // A copy of the last packet built (header and payload); empty before the first.
  std::vector<unsigned char> GetPacketBuffer();

 protected:
  // Builds one packet in the packet buffer, header (with the marker when asked) and payload, and queues a copy.
  void QueuePacket(const unsigned char* payload, size_t size, uint32_t timestamp, bool marker);

 private:
  void SendThread();

  int socket_;
  std::string address_;
  int port_;
  struct sockaddr_in destination_;
  uint16_t sequence_;
  uint32_t ssrc_;
  std::atomic<int> references_{1};
  std::mutex lock_;
  std::condition_variable wake_;
  std::vector<unsigned char> packet_;              // GUARDED_BY(lock_), the last packet built
  std::deque<std::vector<unsigned char>> queue_;  // GUARDED_BY(lock_)
  bool stop_ = false;                              // GUARDED_BY(lock_)
  bool dropping_ = false;                          // GUARDED_BY(lock_)
  std::mutex joinLock_;
  std::thread sender_;
};

class RTPClientH264 : public RTPClient {
 public:
  // Payload type 96, 90 kHz timestamps.
  static constexpr size_t kMaxNalData = 1426;

  using RTPClient::RTPClient;
  int Write(const unsigned char* data, size_t size, const struct timeval& time) override;
};

// (seconds * 1000 + microseconds / 1000) * 90, computed in 64 bits and cut to 32.
uint32_t RtpTimestamp(const struct timeval& time);
