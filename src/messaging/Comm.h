// One XML-over-TCP client connection: a receive thread that reads frames and queues the texts for the processing
// loop, and a send thread that writes the outgoing list (bounded) and the keep-alive. A frame's bytes are reserved
// in the input queues before its text is read and its buffer grows as they arrive; a frame left incomplete past
// its deadline closes the connection. Router and service call the public operations from their own threads; the
// outgoing list is guarded by its mutex, the flags are atomic.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>

class DestinatorTable;
class IVnxConfiguration;
class VnxInputQueues;

// Kinds the connection treats apart: at most one whole one of each waits on the list.
enum class VnxLiveKind { kOther, kLiveImage, kLiveOsd };

class Comm {
 public:
  static constexpr size_t kMaxQueuedTexts = 4096;
  static constexpr size_t kMaxQueuedBytes = 16u * 1024u * 1024u;
  // Keep-alive after this long without a send.
  static constexpr int64_t kKeepAliveNs = 500LL * 1000000LL;
  // A send that cannot hand any byte to the kernel for this long ends the connection.
  static constexpr int kSendTimeoutSec = 10;
  // A frame's buffer grows by at least this much as its bytes arrive.
  static constexpr size_t kFrameGrowthBytes = 64u * 1024u;
  static constexpr int64_t kDefaultPartialFrameMs = 30000;

  struct Params {
    int socket = -1;  // accepted, owned from now on
    uint64_t id = 0;
    std::string peerAddress;
    int peerPort = 0;
    std::string serviceAddress;
    int servicePort = 0;
    DestinatorTable* destinators = nullptr;
    VnxInputQueues* input = nullptr;
    IVnxConfiguration* configuration = nullptr;  // rate window; null: defaults (5 min, 3000)
    // A frame begun must be complete this long after its first byte (its text: after its bytes were reserved).
    int64_t partialFrameMs = kDefaultPartialFrameMs;
  };

  explicit Comm(const Params& params);
  // Closes the connection, joins both threads, closes the socket.
  ~Comm();
  Comm(const Comm&) = delete;
  Comm& operator=(const Comm&) = delete;

  // Starts the receive and send threads.
  void Start();
  // Marks the connection dead, shuts the socket down both ways and wakes both threads; idempotent.
  void Close();

  enum class QueueResult { kQueued, kSkipped, kDead, kOverflow };
  // Router side: appends text for sending. kSkipped: a whole LiveImage/LiveOSD is still waiting (partial
  // ones, part = true, are never skipped); kOverflow: the list was full, the connection is now closed (logged once).
  QueueResult Queue(const std::shared_ptr<const std::string>& text, VnxLiveKind kind, bool part);

  bool IsAlive() const { return alive_.load(); }
  // True once both threads have ended (or were never started).
  bool ThreadsEnded() const { return !receiveRunning_.load() && !sendRunning_.load(); }
  uint64_t Id() const { return id_; }
  const std::string& PeerAddress() const { return peerAddress_; }
  int PeerPort() const { return peerPort_; }
  std::string SourceName();
  // Whether a message with a "source" named this connection.
  bool Named() const { return named_.load(); }
  int64_t CreatedNs() const { return createdNs_; }
  // Dead, or the peer has closed or failed with nothing left to read; does not wait.
  bool PeerGone();

 private:
  struct Outgoing {
    std::shared_ptr<const std::string> text;
    VnxLiveKind kind;
  };
  enum class Frame { kText, kNone, kClosed };

  void ReceiveLoop();
  void SendLoop();
  // Reads one frame; kText fills text, whose bytes are then reserved in the input queues. A malformed frame is
  // read whole, logged and gives kNone.
  Frame ReadFrame(std::string* text);
  // Receives exactly length bytes by the monotonic deadline; false (connection dead) when the peer closes, an
  // error occurs or the deadline passes.
  bool ReceiveAll(char* buffer, size_t length, int64_t deadlineNs);
  // Waits for bytes by the deadline and receives at most length of them; -1 (connection dead) as ReceiveAll.
  ssize_t ReceiveSome(char* buffer, size_t length, int64_t deadlineNs);
  bool SkipBytes(size_t length, int64_t deadlineNs);
  // Reads the rest of a frame's text into text, growing it as bytes arrive.
  bool ReceiveText(std::string* text, size_t length, int64_t deadlineNs);
  int64_t FrameDeadline() const;
  // Sends every byte (MSG_NOSIGNAL); false (connection dead) on error or send time-out.
  bool SendAll(const char* bytes, size_t length);
  bool SendFrame(const std::string& text);
  void HandleText(std::string text);
  void CheckMessageRate();
  std::string LogName();

  int socket_;
  uint64_t id_;
  std::string peerAddress_;
  int peerPort_;
  std::string serviceAddress_;
  int servicePort_;
  DestinatorTable* destinators_;
  VnxInputQueues* input_;
  IVnxConfiguration* configuration_;
  int64_t partialFrameMs_;
  int64_t createdNs_;

  std::atomic<bool> alive_{true};
  std::atomic<bool> named_{false};
  std::atomic<bool> receiveRunning_{false};
  std::atomic<bool> sendRunning_{false};
  std::thread receiver_;
  std::thread sender_;

  pthread_mutex_t outMutex_;
  pthread_cond_t outCond_;
  std::deque<Outgoing> outgoing_;  // GUARDED_BY(outMutex_)
  size_t outgoingBytes_ = 0;       // GUARDED_BY(outMutex_)
  bool liveImagePending_ = false;  // GUARDED_BY(outMutex_)
  bool liveOsdPending_ = false;    // GUARDED_BY(outMutex_)
  bool overflowed_ = false;        // GUARDED_BY(outMutex_)
  int64_t lastSendNs_;             // GUARDED_BY(outMutex_)

  pthread_mutex_t nameMutex_;
  std::string sourceName_;  // GUARDED_BY(nameMutex_); the first non-empty "source", never changed afterwards

  // Receive thread only.
  bool nameRefusalLogged_ = false;
  int messageCount_ = 0;
  int64_t rateWindowStartNs_;
};
