// One XML-over-TCP client connection: a receive thread that reads frames and queues the texts for the processing
// loop, and a send thread that writes the outgoing list (bounded, and charged to the table's shared outgoing
// budget until the kernel has taken it) and the keep-alive, never waiting inside a send: a client is stalled once
// its side has acknowledged no byte for kSendTimeoutSec while texts wait for the kernel (OutgoingLink). A frame's
// bytes are charged to the input queues as they arrive, before they are held, and its buffer grows with them; a
// frame that arrives slower than the minimum rate, is left incomplete past its deadline, or holds more than its
// share of the input while others wait without ending soon or for long, closes the connection (FramePace); a link's times run on the kernel's monotonic
// clock, whatever pace the device's clock keeps. The kernel's buffers for the socket are bounded too. Router
// and service call the public operations from their own threads; the outgoing list is guarded by its mutex, the flags
// are atomic. Whatever stops the sending (a failed send, the client's stall, a full list, the shared budget) stops it
// only: the receive thread reads on what the client sent before (to its end once the client has ended its side,
// else until nothing comes for a second, within kDrainBytes and a send time-out of waiting for its bytes, inside a
// frame too: DrainPace) and then closes. While its list holds its answer room, the connection asks the processing
// of the commands whose answers reach it to wait (HasRoomForAnswers: its client's own, the others' while it reads
// steadily) and wakes it once room comes. The owner joins the threads and closes the socket (Release) as soon as
// both threads have ended, which they report through onEnded.
#pragma once

#include <pthread.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "messaging/DrainPace.h"
#include "messaging/FramePace.h"
#include "messaging/OutgoingLink.h"

class DestinatorTable;
class IVnxConfiguration;
class ParseAllowance;
class VnxInputQueues;

// Kinds the connection treats apart: at most one whole live image and one whole live overlay wait on the list (a
// newer one is skipped), and one of each kind that tells everybody how something stands now, a newer one taking its
// place: the state (each accepted connection's announcement, or the analysis' "State"), the analysis' mask ("Mask")
// and tuning ("Tuning"). An announcement equal to the last state sent to the client is not sent again.
enum class VnxLiveKind { kOther, kLiveImage, kLiveOsd, kAnnouncement, kState, kMask, kTuning };

class Comm {
 public:
  static constexpr size_t kMaxQueuedTexts = 4096;
  static constexpr size_t kMaxQueuedBytes = 16u * 1024u * 1024u;
  // A command whose answers reach the client waits while its list holds this many texts, or the connection this
  // many bytes to send (or its share of the budget, DestinatorTable): room is kept for the command's answers and
  // what others send meanwhile, so a reader is never cut off.
  static constexpr size_t kAnswerRoomTexts = kMaxQueuedTexts / 2;
  static constexpr size_t kAnswerRoomBytes = kMaxQueuedBytes / 2;
  // Other clients' commands whose answers reach this client wait for that room too, while it reads steadily: on
  // average at least this fast since its list last reached the answer room (and has not since come down to half
  // of it), once that is kSteadyGraceNs ago. Half the slowest links' 8 KiB a second, so that such a link, pauses
  // of a few seconds included, is waited for. One slower is not: the others' answers fill its list, and its
  // sending stops at the bound, or at the send time-out for one that does not read at all.
  static constexpr size_t kSteadyReadBytesPerSec = 4 * 1024;
  static constexpr int64_t kSteadyGraceNs = 10LL * 1000000000LL;
  // Keep-alive after this long without a send.
  static constexpr int64_t kKeepAliveNs = 500LL * 1000000LL;
  // While texts wait for the kernel, a client whose side acknowledges no byte for this long has its sending
  // stopped: counted from its last byte taken (or from when texts began to wait), on the kernel's clock, however
  // the kernel's own buffers fill meanwhile.
  static constexpr int kSendTimeoutSec = 10;
  static constexpr int64_t kSendStallNs = kSendTimeoutSec * 1000000000LL;
  // How often a send thread whose texts wait looks at what the client's side has taken.
  static constexpr int64_t kSendLookNs = 250LL * 1000000LL;
  // What the receive thread reads at most once the sending has stopped, unless the client has ended its side: what a
  // client sent before fits in the kernel's buffers, a few MiB.
  static constexpr size_t kDrainBytes = kMaxQueuedBytes;
  // A frame's buffer grows by at least this much as its bytes arrive.
  static constexpr size_t kFrameGrowthBytes = 64u * 1024u;
  // What a frame under way is held to (FramePaceLimits): 30 s, and 1 s more per 4 KiB of a frame larger than a
  // window's minimum (40 KiB); 4 KiB a second over the last 10 s of its reading, half of 64 kbit/s, so that the
  // slowest links a camera is reached over (8 KiB a second) keep their frames through pauses of a few seconds,
  // while a frame that stops gives its room back within a window even when nobody waits for it; and, while frames
  // of others wait for room and its sender holds more than its share, an end within 3 s at its last second's rate,
  // or 256 KiB a second, and 3 s of keeping them waiting in all.
  static constexpr int64_t kDefaultPartialFrameMs = FramePaceLimits{}.partialFrameMs;
  static constexpr size_t kDefaultMinFrameBytesPerSec = FramePaceLimits{}.minBytesPerSec;
  static constexpr int64_t kDefaultFrameRateWindowMs = FramePaceLimits{}.rateSpanMs;
  static constexpr int64_t kDefaultCrowdedFrameEndMs = FramePaceLimits{}.crowdedEndMs;
  static constexpr int64_t kDefaultCrowdedFrameRateMs = FramePaceLimits{}.crowdedRateMs;
  // What the kernel may hold for the socket each way, as asked of it (it doubles the figure for its bookkeeping):
  // 128 KiB keeps a reader at full speed for large replies (live images) over a LAN, and a client that never reads
  // pins about 256 KiB and a segment of the kernel's memory.
  static constexpr int kSocketBufferBytes = 128 * 1024;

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
    // What a frame under way is held to; zero or negative times take the defaults.
    FramePaceLimits framePace;
    // What the read after a stopped sending is held to; zero or negative ones take the defaults (a second without a
    // byte, kDrainBytes, kSendTimeoutSec of waiting).
    DrainLimits drain;
    // The outgoing list's bounds (the answer room is half of each); zero takes the product's.
    size_t queuedTexts = 0;
    size_t queuedBytes = 0;
    // How much a frame's buffer grows by at least, and its bytes are charged to the input at a time; zero takes
    // kFrameGrowthBytes.
    size_t frameGrowthBytes = 0;
    // What the parses of received texts may build at once; null: the one of every receive thread of the process.
    ParseAllowance* parses = nullptr;
    // The sending end (not owned); null: the socket's own (SocketOutgoingLink).
    OutgoingLink* link = nullptr;
    // Called once, from the last of the two threads to end; must not block (the owner then calls Release).
    std::function<void()> onEnded;
  };

  // Why the sending stopped: a failed send, the client's stall, a full list, the shared budget, another cause.
  enum class StopCause { kNone, kFailed, kStalled, kOverflow, kBudget, kOther };

  explicit Comm(const Params& params);
  // Closes the connection, joins both threads, closes the socket.
  ~Comm();
  Comm(const Comm&) = delete;
  Comm& operator=(const Comm&) = delete;

  // Starts the receive and send threads; false (logged, the connection closed) when a thread cannot be made.
  bool Start();
  // The receive thread's loop, for a caller that runs it on a thread of its own instead of Start (a test that moves
  // the link's clock by hand): returns once the connection has closed. Never together with Start.
  void Receive();
  // Marks the connection dead, shuts the socket down both ways, drops the outgoing list (its bytes leave the
  // shared budget at once) and wakes both threads; idempotent.
  void Close();
  // Stops the sending only: shuts the socket for sending, drops the outgoing list (its bytes leave the shared
  // budget) and ends the send thread; the receive thread reads what is left, then closes. Idempotent: the stop of
  // an open connection logs its cause once, at level 1 (the first caller's text), and keeps its kind (SendingStop).
  void StopSending(const std::string& cause, StopCause kind = StopCause::kOther);
  // Owner only, once ThreadsEnded(): joins both threads and closes the socket now rather than at destruction (the
  // router may hold the object a little longer).
  void Release();

  enum class QueueResult { kQueued, kSkipped, kDead, kOverflow, kNoRoom };
  // Router side: appends text for sending. kSkipped: a whole LiveImage/LiveOSD is still waiting (partial
  // ones, part = true, are never skipped); kOverflow: the list was full, the sending is now stopped (logged once);
  // kNoRoom: the table's shared outgoing budget lacks room for the text, nothing was queued. A state, mask or tuning
  // takes the place of one of its kind still waiting on the list (kQueued), so a client holds one of each at most,
  // however many come; an announcement equal to the last state sent is not queued (kSkipped), and takes the place
  // of a state waiting as nothing.
  QueueResult Queue(const std::shared_ptr<const std::string>& text, VnxLiveKind kind, bool part);

  // Open: not yet closed, though its sending may have stopped.
  bool IsAlive() const { return alive_.load(); }
  // Open and still sending: what is queued now can reach the client.
  bool Reachable() const { return alive_.load() && sending_.load(); }
  // True once both threads have ended (or were never started).
  bool ThreadsEnded() const { return runningThreads_.load() == 0; }
  // Bytes this connection holds for sending: its list and what its send thread has not yet handed to the kernel.
  size_t HeldBytes() const { return heldBytes_.load(); }
  // The source name, or the peer's address and port while there is none.
  std::string LogName();
  uint64_t Id() const { return id_; }
  const std::string& PeerAddress() const { return peerAddress_; }
  int PeerPort() const { return peerPort_; }
  std::string SourceName();
  // Whether a message with a "source" named this connection, or a frame that will name it (NamedByLook) has been
  // read and is still being handled.
  bool Named() const { return named_.load() || sourceRead_.load(); }
  // Whether a command whose answers reach this client may run: the connection is dead or no longer sending, or its
  // list and what it holds to send are below the answer room, or, for another client's command (othersAsk), its
  // client does not read steadily. When not, the send thread wakes the input's consumer once room comes.
  // roomBytes: the answer room in bytes (0: half the list's bound), at most that half.
  bool HasRoomForAnswers(bool othersAsk = false, size_t roomBytes = 0);
  // What the outgoing list holds now (its texts and their bytes), what the connection holds to send (the list and
  // what the kernel has not taken yet), and, while the list lacks answer room, since when (kernel's clock; -1: it
  // has room) and what the kernel has taken of the texts since then: what HasRoomForAnswers judges by.
  struct ListNow {
    size_t texts = 0;
    size_t bytes = 0;
    size_t held = 0;
    int64_t lackSinceNs = -1;
    size_t takenSinceLack = 0;
  };
  ListNow List();
  int64_t CreatedNs() const { return createdNs_; }
  // When it was made, on the kernel's clock (its first moments are judged in real time, whatever the device's).
  int64_t CreatedLinkNs() const { return createdLinkNs_; }
  // Whether the receive thread holds bytes of a frame it has not yet queued (read in part or whole): such a frame is
  // held to its pace, and its connection is not silent meanwhile.
  bool FrameUnderWay() const { return inHand_.load(); }
  // What the send thread waits for after a pass, and until when (kernel's clock): a text to send (kText: until the
  // keep-alive is due), the kernel's room for what waits (kRoom: until its next look at the client's side), or
  // nothing (kStopped: the sending has stopped or the connection is closed).
  struct SendWait {
    enum What { kStopped, kText, kRoom } what = kStopped;
    int64_t untilNs = 0;
  };
  // One pass of the send thread, never waiting: takes the list's texts once those taken before are out, hands the
  // link what it takes of them now (a keep-alive once kKeepAliveNs passed without a send and nothing waits),
  // giving their bytes back to the budget as it takes them, and stops the sending (logged) when the link fails or
  // the client's side has acknowledged no byte for kSendStallNs while texts wait. The send thread's; a driver of a
  // connection whose threads were not started calls it instead (one thread).
  SendWait SendPass();
  // The first cause of the stop; kNone while the sending goes on, also once the connection is closed.
  StopCause SendingStop() const { return stopCause_.load(); }
  // Whether a received text's root carries a "source" its parse will name a connection by (destinators: the
  // connection's table, or none), looked at before the parse: as the parser reads it (any case, the first one,
  // decoded) and as the table takes it (not blank, not too long).
  static bool NamedByLook(const std::string& text, const DestinatorTable* destinators);
  // Dead, or the peer has closed, reset or failed with nothing left to read and no frame of it in the receive
  // thread's hands (read whole or in part, and not yet queued); does not wait.
  bool PeerGone();

 private:
  struct Outgoing {
    std::shared_ptr<const std::string> text;
    VnxLiveKind kind;
  };
  enum class Frame { kText, kNone, kClosed };
  // Why a received frame gave no message; each is told at the default level once per connection.
  enum Discard : unsigned {
    kDiscardShort,
    kDiscardDeclaration,
    kDiscardByteOrderMark,
    kDiscardWhiteSpace,
    kDiscardRootCase,
    kDiscardHeader,
    kDiscardNul
  };

  void ReceiveLoop();
  void SendLoop();
  // Reads one frame; kText fills text, whose bytes are then charged to the input queues. A malformed frame is
  // read whole, logged and gives kNone.
  Frame ReadFrame(std::string* text);
  // Receives exactly length bytes of the frame; false (connection dead, logged when the frame's pace closed it)
  // when the peer closes, an error occurs or the frame's pace gives a verdict.
  bool ReceiveAll(char* buffer, size_t length, FramePace* pace);
  // Waits for bytes of the frame and receives at most length of them; -1 (connection dead) as ReceiveAll.
  ssize_t ReceiveSome(char* buffer, size_t length, FramePace* pace);
  // Every wait for the client's bytes: polls the socket for events at most timeoutMs and, once the sending has
  // stopped, counts the wait against the read after it (which shortens the wait); kDrainOver when that read is
  // over, else what poll returned.
  int AwaitClient(short events, int timeoutMs, short* revents);
  static constexpr int kDrainOver = -2;
  // Receives at most length bytes that are there (MSG_DONTWAIT), counting them against the read after a stopped
  // sending; what recv returned.
  ssize_t ReceiveNow(char* buffer, size_t length);
  // The pace's verdict now; false (logged, connection closed) when it ends the frame.
  bool FrameOnPace(FramePace& pace);
  // Logs the verdict that ends the frame (unread: bytes waiting in the socket) and closes the connection.
  void EndForPace(FramePace& pace, FramePace::Verdict verdict, int64_t nowNs, size_t unread);
  bool SkipBytes(size_t length, FramePace* pace);
  // What the first bytes of a text that does not begin with "<VNX" show of the cause.
  static Discard HeaderFault(const char* header);
  // Logs a discarded frame: at level 1 the first time this connection sends one for that cause, at level 2 later
  // (within the client's log share); began: its first bytes, as shown.
  void LogDiscard(Discard cause, size_t length, const char* began);
  // Reads the rest of a frame's text into text, growing it as bytes arrive and charging them to the input queues
  // (charged counts what is); waits for room stop the frame's pace.
  bool ReceiveText(std::string* text, size_t length, size_t* charged, FramePace* pace);
  // A text taken off the list to be sent; charged: its bytes count against the budget until the kernel takes them
  // (not a keep-alive's).
  struct Sending {
    std::shared_ptr<const std::string> text;
    bool charged;
  };
  // Moves the list's texts (oldest first) to the end of the batch; false when there were none or the sending has
  // stopped.
  bool TakeOutgoing();
  // Gives back bytes of the batch's texts as the kernel takes them (room comes for answers).
  void Handed(size_t bytes);
  // Hands the link what it takes of the batch now, without copying the texts, dropping what went; false once the
  // link failed (the sending is then stopped, logged).
  bool HandBatch(int64_t nowNs);
  // Puts text (null: nothing) in the place of the text of its kind waiting on the list; false when none waits (or
  // the budget lacks the room a longer one needs). REQUIRES: outMutex_.
  bool ReplaceMergedLocked(VnxLiveKind kind, const std::shared_ptr<const std::string>& text);
  void HandleText(std::string text);
  void CheckMessageRate();
  // Whether the processing waits for room for answers and there is room now; clears the wish. REQUIRES: outMutex_.
  bool RoomCameLocked();
  // Ends the stretch without room once the list has come down to half the answer room. REQUIRES: outMutex_.
  void EndLackLocked();
  // Empties the outgoing list into dropped (freed by the caller outside the lock). REQUIRES: outMutex_.
  void DropOutgoingLocked(std::deque<Outgoing>* dropped);
  // Each thread calls it last; the last one reports the end.
  void ThreadEnded();
  // Gives back bytes charged to the shared budget (at most what is still charged). REQUIRES: outMutex_.
  void UnchargeLocked(size_t bytes);

  int socket_;  // closed by Release under outMutex_
  uint64_t id_;
  std::string peerAddress_;
  int peerPort_;
  std::string serviceAddress_;
  int servicePort_;
  DestinatorTable* destinators_;
  VnxInputQueues* input_;
  IVnxConfiguration* configuration_;
  FramePaceLimits pace_;
  size_t queuedTexts_;
  size_t queuedBytes_;
  size_t frameGrowth_;
  ParseAllowance* parses_;
  int64_t createdNs_;
  int64_t createdLinkNs_;

  std::function<void()> onEnded_;

  std::atomic<bool> alive_{true};
  std::atomic<bool> sending_{true};  // false once a send failed; set under outMutex_
  std::atomic<bool> named_{false};
  std::atomic<bool> sourceRead_{false};  // a frame naming it is read and being handled
  std::atomic<bool> inHand_{false};      // the receive thread holds bytes of a frame it has not yet queued
  std::atomic<int> runningThreads_{0};
  std::atomic<size_t> heldBytes_{0};  // mirrors charged_ for readers without the mutex
  std::thread receiver_;
  std::thread sender_;

  pthread_mutex_t outMutex_;
  pthread_cond_t outCond_;
  std::deque<Outgoing> outgoing_;  // GUARDED_BY(outMutex_)
  size_t outgoingBytes_ = 0;       // GUARDED_BY(outMutex_); the list only
  size_t charged_ = 0;             // GUARDED_BY(outMutex_); the list and the batch being sent, 0 once closed
  bool liveImagePending_ = false;  // GUARDED_BY(outMutex_)
  bool liveOsdPending_ = false;    // GUARDED_BY(outMutex_)
  // GUARDED_BY(outMutex_); the state, mask and tuning waiting on the list, if any (an entry whose text was
  // replaced by nothing stays there, empty, until taken).
  Outgoing* merged_[3] = {nullptr, nullptr, nullptr};
  std::shared_ptr<const std::string> lastState_;  // GUARDED_BY(outMutex_); the state last taken to be sent
  bool roomWanted_ = false;        // GUARDED_BY(outMutex_); the processing waits for room for answers
  size_t roomBytes_ = 0;           // GUARDED_BY(outMutex_); the answer room in bytes last asked for
  size_t handed_ = 0;              // GUARDED_BY(outMutex_); text bytes the kernel has taken, in all
  int64_t lackSinceNs_ = -1;       // GUARDED_BY(outMutex_); since when the list lacks answer room, -1: it has room
  size_t handedAtLack_ = 0;        // GUARDED_BY(outMutex_); handed_ then
  std::atomic<StopCause> stopCause_{StopCause::kNone};  // set once, under outMutex_

  // Send thread only (or the driver of SendPass).
  std::unique_ptr<OutgoingLink> ownLink_;
  OutgoingLink* link_;
  std::deque<Sending> batch_;  // taken off the list, oldest first
  size_t frameDone_ = 0;       // bytes of the first one's frame (length and text) the link took
  uint64_t linked_ = 0;        // every byte the link took, in all
  uint64_t takenSeen_ = 0;     // of those, what the client's side had acknowledged at the last look
  int64_t takenNs_ = 0;        // when it was last seen taking a byte, or nothing waited for the kernel
  int64_t lastSendNs_;         // when the link last took a byte

  pthread_mutex_t nameMutex_;
  std::string sourceName_;  // GUARDED_BY(nameMutex_); the first non-empty "source", never changed afterwards

  // Receive thread only.
  bool nameRefusalLogged_ = false;
  unsigned discardsLogged_ = 0;  // bit per Discard cause told at the default level
  bool peerShut_ = false;  // the peer has shut its side: nothing can reach it once what it sent is read
  DrainLimits drainLimits_;
  std::unique_ptr<DrainPace> drain_;  // from the first wait after the sending stopped, while the peer has not shut
  int messageCount_ = 0;
  int64_t rateWindowStartNs_;
};
