// One accepted client of the HTTP command server with a thread of its own: it reads one request, runs its
// handler, then sends the queued reply messages in order until the reply is out or the connection ends.
// Thread rules: the queueing operations and flag accessors may be called from any thread (the client manager's
// list mutex, when held, is always taken before the connection's mutex); ReadRequest, Run and the body reader run
// on the connection thread; the destructor runs only after Stop and with no other thread using the object.
#pragma once

#include <pthread.h>
#include <sys/uio.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class HTTPCommManager;
class HTTPCommMessage;
class HTTPCommMessageNotifier;
class HttpDeviceServices;

// Bounds that keep a client from holding a connection for ever; times are on the kernel's monotonic clock
// (Env::KernelClock), but for the analysis's reply, on the device's (Env::Clock).
struct HTTPConnectionLimits {
  int64_t headerDeadlineNs = 10LL * 1000000000LL;  // from accept to the end of the request header
  int64_t bodyDeadlineNs = 10LL * 1000000000LL;    // from the start of a body read to its last byte
  int64_t sendStallNs = 30LL * 1000000000LL;       // a client that takes no byte for this long is dropped
  // The same for a live viewer, counted in bytes its side acknowledged, so the next one gets the stream.
  int64_t liveStallNs = 5LL * 1000000000LL;
  // While every slot is taken, a connection that has not completed its request header this long after it was
  // accepted holds its slot for nothing: it is the first of its host's to make room for a newcomer (408).
  int64_t idleEvictionNs = 1LL * 1000000000LL;
  // How long a client accepted while every slot is taken, for whom no room was made, waits for a slot before it is
  // judged again and, still without room, answered 503 and closed.
  int64_t slotWaitNs = 3LL * 1000000000LL;
  int64_t maxBodyBytes = 1024 * 1024;              // larger announced bodies are refused (413)
  int64_t replyDeadlineNs = 10LL * 1000000000LL;   // a reply of the analysis that has not come by then: "NOK"
};

struct HTTPConnectionParams {
  int socket = -1;            // accepted, non-blocking; the connection owns it
  std::string clientIp;       // dotted decimal
  int clientPort = 0;         // host order
  HTTPCommManager* manager = nullptr;  // counts sent messages; gives the device
  HTTPConnectionLimits limits;
};

class HTTPConnection {
 public:
  static constexpr int kRequestBufferSize = 2048;

  explicit HTTPConnection(const HTTPConnectionParams& params);
  // Stops and joins the thread when still running, closes the socket, frees the queued messages (their
  // notifiers are signalled).
  virtual ~HTTPConnection();
  HTTPConnection(const HTTPConnection&) = delete;
  HTTPConnection& operator=(const HTTPConnection&) = delete;

  // Creates the connection thread; 0 on success, else the error (the connection then no longer runs).
  int StartThread();
  // Starts the thread on the send loop alone, for a connection whose request is handled elsewhere.
  int StartSendThread();
  // For a connection that a worker of a pool runs instead of a thread of its own: from now on it counts as
  // finished only once Finish has been called after Run (or GiveUp, when it will never run).
  void MarkPooled() { pooled_ = true; }
  // After Run: the manager learns the end (the slot frees, unless it passes on to the client this connection made
  // room for) and the connection counts as finished: whoever owns it may destroy it at once, so a caller that does
  // not own it no longer touches it.
  void Finish(bool freeSlot = true);
  void GiveUp();
  // The thread or worker run has ended: the connection may be destroyed without waiting.
  bool IsFinished() const { return pooled_ ? done_.load() : !running_.load(); }
  // Clears the running flag and wakes the thread; it ends within a short poll slice.
  void Stop();
  // Waits for the thread's end (nothing when none was started).
  void Join();
  bool IsRunning() const { return running_.load(); }
  // Whether the request header has been received whole, and when the client was accepted (kernel's monotonic ns).
  bool HeadComplete() const { return headComplete_.load(); }
  int64_t AcceptedNs() const { return acceptedNs_; }
  // Makes room for a waiting client: a connection still reading its header answers 408 and closes; one whose
  // request is under way (handled, answered, a live stream) is stopped, its answer cut.
  void Evict();
  bool Evicted() const { return evicted_.load(); }

  // Reads one request and dispatches it, or queues a 4xx reply for one that never reaches a handler;
  // the running flag.
  bool ReadRequest();
  // The handler of the request text carries it out and is deleted (what its body charged given back); false when
  // the text makes no handler (no blank after the method word). The text is cut with NULs.
  bool DispatchRequest(char* requestText);
  // Thread body: ReadRequest, then the send loop.
  void Run();

  // Response operations; each does nothing (and frees what it was handed) when the connection no longer runs.
  // closeAfterLast is stored with the append of the last message: the latest queueing decides the close.
  void QueueConst(const char* text, HTTPCommMessageNotifier* notifier, bool closeAfterLast);
  void QueueText(const char* text, HTTPCommMessageNotifier* notifier, bool closeAfterLast);
  // Takes over a new[] NUL-terminated body; a text header goes first. The body is charged to the manager's budget
  // of queued answers until the connection ends; when it does not fit, "NOK" goes instead (logged).
  void QueueBody(char* body, HTTPCommMessageNotifier* notifier, bool closeAfterLast);
  void QueueConstBody(const char* body, HTTPCommMessageNotifier* notifier, bool closeAfterLast);
  // A download of a regular file inside its folder (CheckedPath::OpenRegularPath: "NOK" for a pipe, device, folder,
  // a link out of the folder or anything else), streamed at send time; closes after it.
  void QueueFile(const char* path, bool withName);
  // An action that must follow the reply (ending the process, a reset): run on the connection thread once the
  // reply has left, or the send failed, stalled past its bound or the connection was stopped.
  void RunAfterReply(std::function<void()> action) { afterReply_ = std::move(action); }

  // Appends a prepared message (taken over) with close-after-last set.
  void QueueMessage(HTTPCommMessage* message);
  // Appends a prepared message with the given close rule (the live and snapshot pushes).
  void Queue(HTTPCommMessage* message, bool closeAfterLast);

  // Flags written by handlers and read by the hub's pushes, under the connection mutex.
  bool IsLive();
  int GetFps();
  void SetLive(bool live, int fps);
  bool IsWaitingForSnapshot();
  void SetWaitingForSnapshot(bool waiting);
  bool IsWaitingForMask();
  void SetWaitingForMask(bool waiting);
  bool IsWaitingForTuning();
  void SetWaitingForTuning(bool waiting);
  size_t QueuedMessages();

  // Waits for an analysis reply: sets the flag (and, for a mask, the request it waits for) and the reply
  // deadline, after which the send loop answers "NOK" and closes if no reply came.
  void WaitForSnapshot();
  void WaitForMask(const std::string& request);
  void WaitForTuning();
  // Clears the waiting flags (a request the queue refused).
  void StopWaiting();
  // A request of this connection was refused by the analysis queue for its client's share: its answer says so
  // (ReplyAnalysisBusy). Take reads and clears the mark. Connection thread only.
  void MarkAnalysisBusy() { analysisBusy_ = true; }
  bool TakeAnalysisBusy() {
    const bool busy = analysisBusy_;
    analysisBusy_ = false;
    return busy;
  }
  // The mask request the connection waits for, empty when none.
  std::string GetMaskRequest();
  // Replies of the analysis: each claims the waiting flag under the connection mutex and queues the message
  // (taken over) with close-after-last; false (message freed) when the connection no longer waits or runs.
  bool ClaimSnapshotReply(HTTPCommMessage* message);
  bool ClaimMaskReply(const std::string& request, const char* text);
  // A fixed reply (HttpReplies.h) instead of the mask the connection waits for (a refusal), claimed as above.
  bool ClaimMaskWait(const std::string& request, const char* reply);
  bool ClaimTuningReply(const char* text);
  // A live frame (part header and image, taken over) only when the previous one has left; false otherwise.
  bool QueueFrameIfIdle(HTTPCommMessage* header, HTTPCommMessage* image);

  const std::string& GetClientIp() const { return clientIp_; }
  int GetClientPort() const { return clientPort_; }
  HTTPCommManager* GetManager() const { return manager_; }
  // The device of the manager; null when none is attached.
  HttpDeviceServices* GetDevice() const;
  const HTTPConnectionLimits& Limits() const { return limits_; }

  // The received request bytes end here (the body reader copies what came with the header).
  const char* ReceivedEnd() const { return request_ + received_; }
  const char* RequestBuffer() const { return request_; }
  // Receives until length bytes are in buffer, the peer closes or fails, the connection stops or the deadline
  // (kernel's monotonic ns) passes; the bytes received.
  int ReceiveUntil(char* buffer, int length, int64_t deadlineNs);
  // Takes bytes of the manager's budget of bodies being handled for this request, waiting for them up to the
  // deadline; they are given back once the request's handler has finished. False when they did not fit in time or
  // the connection stopped; true without a manager.
  bool ChargeBody(int64_t bytes, int64_t deadlineNs);

  // The send log record of a queued text (verbosity 4).
  void LogSend(const char* text, int length);

 private:
  void Append(HTTPCommMessage* message, bool closeAfterLast);
  // Under the mutex: whether a reply of the analysis is still awaited.
  bool WaitingLocked() const { return waitingSnapshot_ || waitingMask_ || waitingTuning_; }
  // Under the mutex: "NOK" and the close for a reply that did not come in time.
  void ExpireReplyLocked();
  // Under the mutex, in the hold that claims an analysis reply: the send loop takes a half-closed client as gone
  // once nothing is awaited or queued, so it must never see the claim without the reply. The reply's length.
  int QueueTextReplyLocked(const char* text);
  // After the hold: wakes the send loop and records the send.
  void AfterTextReply(const char* text, int length);
  // The text header of a body (last clear); the body's length.
  int AppendTextHeader(const char* body, HTTPCommMessageNotifier* notifier);
  void SendLoop();
  // Messages sent in one batch at most.
  static constexpr int kMaxBatch = 8;
  // more: another message follows at once (the bytes may wait for it to fill a segment).
  // Messages with their bytes in hand, in one send while the socket takes them whole.
  bool SendBatch(HTTPCommMessage* const* batch, int count, bool more);
  // A file, chunk by chunk.
  bool SendStreamed(HTTPCommMessage* message, bool more);
  // Sends the parts to their end (advancing them); false when the send failed, stalled past its bound or the
  // connection stopped.
  bool SendVector(struct iovec* parts, int count, bool more);
  void Refuse(const char* reply);
  void CloseSocket();
  void LingeringClose();
  void Release(HTTPCommMessage* message);
  // Sleeps one poll slice or until woken; true when the client has ended its sending side, closed or failed.
  bool WaitIdle();
  // A live viewer is judged by what its side has taken (bytes sent less those the socket still holds unacknowledged),
  // not by what the kernel accepted: a send buffer of megabytes hides a viewer that reads nothing for a minute and
  // more. True once nothing was taken for the live stall bound while bytes wait. Connection thread only.
  bool ViewerStalled();
  // One poll slice for the socket's events, or until woken; the socket's returned events, 0 on time-out.
  short PollSocket(short events);
  void EnsureWakeFd();
  void Wake();
  void ReleaseBodyCharge();

  int socket_;
  char request_[kRequestBufferSize + 1] = {};
  int received_ = 0;
  std::atomic<bool> running_{true};
  std::atomic<bool> headComplete_{false};
  std::atomic<bool> evicted_{false};
  std::thread thread_;
  std::atomic<std::thread::id> runnerId_{};  // the thread that runs the connection, once it runs
  bool pooled_ = false;
  std::atomic<bool> done_{false};
  std::mutex doneMutex_;
  std::condition_variable doneCv_;
  bool peerShutWrite_ = false;  // connection thread only: the client ended its sending side (it may still read)
  bool live_ = false;
  int fps_ = -2;
  bool waitingMask_ = false;
  bool waitingSnapshot_ = false;
  bool closeAfterLast_ = false;
  bool waitingTuning_ = false;
  bool analysisBusy_ = false;  // connection thread only
  bool lingerOnClose_ = false;  // connection thread only
  std::string maskRequest_;
  std::function<void()> afterReply_;  // connection thread only
  int64_t replyDeadline_ = 0;  // 0: none
  std::string clientIp_;
  int clientPort_;
  HTTPCommManager* manager_;
  HTTPConnectionLimits limits_;
  int64_t acceptedNs_;
  int64_t replyCharge_ = 0;  // connection thread only, as the four below
  int64_t bodyCharge_ = 0;
  int64_t sentBytes_ = 0;
  int64_t takenBytes_ = 0;
  int64_t lastTakenNs_;
  pthread_mutex_t mutex_;
  // eventfd: a queued message, a stop or an eviction wakes a waiting connection; made by the connection thread when
  // it waits for its request a second time or waits for a message (a short request never does).
  std::atomic<int> wakeFd_{-1};
  std::deque<HTTPCommMessage*> queue_;
};
