// The client manager: the list of HTTP connections in order of acceptance, which it owns, with the operations
// that reach all of them (accept, reap, close, live keep-alive, the rate check of sent messages).
// At most the connection cap of clients hold a slot (a worker thread of the manager's pool), shared between their
// hosts: at the cap a newcomer is accepted and judged (SlotSharing), another host holding two more makes room for it,
// else it waits for a freed slot in a bounded line, in the order clients came, and past its wait is answered 503. The
// line's places are shared between hosts as well: a host holding its share of the connections and of a full line is
// answered 503 at once, so that the service goes on taking clients from the kernel (within an AcceptBudget)
// and one host's connects never fill its listen queue.
// Thread rules: AcceptConnections, ReapConnections, WaitForWork, CloseAll and CheckMessageRate run on the service
// thread; the list mutex guards the list, the waiting line and the slots passing on, and is always taken before a
// connection's mutex; the sent count and the slot count are atomic, and a slot is taken by one compare-and-swap
// before its client is accepted.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "foundation/AcceptBudget.h"
#include "foundation/VexoString.h"
#include "http/HTTPConnection.h"
#include "http/HttpWorkerPool.h"
#include "messaging/SlotSharing.h"

class Http;
class HttpDeviceServices;

class HTTPCommManager {
 public:
  // Connections served at once; clients beyond it wait in the waiting line, then in the listen backlog.
  static constexpr int kDefaultMaxConnections = 128;
  // Clients accepted while every slot is taken that wait in the program for one; a newcomer beyond takes the newest
  // place of a host holding two more than its own, else it is answered 503 at once.
  static constexpr size_t kMaxWaiting = 128;

  static constexpr int kSenderListCapacity = 64;
  // The kernel send buffer asked for each connection (the kernel doubles it for its bookkeeping): what a client
  // that reads nothing can hold in the kernel, and enough to keep a live stream or a download at full speed.
  static constexpr int kSocketSendBufferBytes = 128 * 1024;

  // The process-wide manager, created on first use and never destroyed.
  static HTTPCommManager* GetInstance();

  HTTPCommManager();
  // Closes and destroys every connection left.
  virtual ~HTTPCommManager();
  HTTPCommManager(const HTTPCommManager&) = delete;
  HTTPCommManager& operator=(const HTTPCommManager&) = delete;

  // The device the connections and handlers use (not owned); set by the service before it accepts.
  void SetDevice(HttpDeviceServices* device) { device_.store(device); }
  HttpDeviceServices* GetDevice() const { return device_.load(); }
  void SetMaxConnections(int count);
  // The line's places (kMaxWaiting unless set; tests set a few).
  void SetMaxWaiting(size_t places) { maxWaiting_.store(places); }
  // The hub of the running service (not owned), null while none runs.
  void SetHub(Http* hub) { hub_.store(hub); }
  Http* GetHub() const { return hub_.load(); }
  // Makes the connection a live client unless the streaming limit is reached (checked and set under the list
  // mutex, so two clients never both pass); false at the limit.
  bool TryStartLive(HTTPConnection* connection, int fps);
  // Limits handed to every new connection.
  void SetConnectionLimits(const HTTPConnectionLimits& limits) { limits_ = limits; }

  // Accepts pending clients of the non-blocking listening socket while slots are free (the waiting line first) and
  // runs each on a worker. At the cap, accepts the clients that wait and judges each on its host's share
  // (SlotSharing::ChooseRoomMaker over the live connections, one room made at a time): the connection chosen makes
  // room (MakeRoomFor) and its slot passes to the newcomer at its end; otherwise the newcomer joins the waiting
  // line (taking, from a full one, the newest place of a host holding two more, else answered 503 at once), and once
  // it has waited the limits' slotWaitNs it is judged again, then answered 503 and closed.
  // A worker whose connection has ended waits a few milliseconds for the next client and takes it itself (each
  // client wakes one such worker), so that steady clients meet a thread already awake and need no hand-over.
  // pending: a client may wait (the last WaitForWork said so); otherwise only the room for waiting clients is seen
  // to.
  void AcceptConnections(int listenSocket, bool pending);
  // The service pass's pause: up to ms, or until a client arrives (at the cap while the accept budget lasts), or a
  // slot frees; whether the pass is to accept (a client arrived or a slot freed).
  bool WaitForWork(int listenSocket, int ms);
  // Slots held: by connections accepted and not yet finished (reaped or not), and for a moment by a thread about
  // to accept, whose slot goes back when no client was there.
  int ActiveConnections() const { return active_.load(); }
  // Clients accepted since the start (served, waiting or refused).
  uint64_t AcceptedConnections() const { return accepted_.load(); }
  // Clients accepted at the cap that wait in the line for a slot.
  size_t WaitingClients();
  // What SlotSharing is told of the live connections (in the order they were accepted) when one must make room: each
  // one's address, whether it has a request under way (a complete head, or accepted less than idleEvictionNs ago),
  // when it came (kernel clock). A connection already making room is left out.
  static std::vector<SlotHolder> SlotHolders(const std::vector<HTTPConnection*>& live, int64_t nowNs,
                                             int64_t idleEvictionNs);
  // A connection's run has ended (its worker is about to be free).
  void OnConnectionEnded();
  // Takes over a socket whose sending side is shut after a refusal: it is closed once the client closes, or after
  // 2 s, so that unread request bytes do not turn the close into a reset that loses the refusal.
  void Linger(int socket);
  // Destroys connections that no longer run (a worker destroys its own as it ends); queues StopLive when a live
  // client's end has left none (the next viewer's StartLive then comes at once), and StartLive every 11 s while
  // live clients remain; when the pace the live clients want differs from the one last asked, StopLive and
  // StartLive at once.
  // The ends of other connections ask nothing of the analysis. These requests are the program's own; a refusal of
  // one is the line of the viewer whose coming or going made it.
  void ReapConnections(int64_t* lastStartLiveNs);
  // Stops and destroys every connection, under the list mutex.
  void CloseAll();
  // Ends a rate period once "HTTPRate_PeriodMin" minutes have passed, logging an overload record when at least
  // "HTTPRate_MaxMsg" messages were sent in it.
  void CheckMessageRate();

  bool IsStreamingLimitReached();
  int CountStreamingClients();
  void SetMaxStreamingClients(int count);

  void TouchLastConnectionTime();
  void GetLastConnectionTime(int64_t* monotonicNs);

  void ResetSenderList();
  bool IsSenderListFull();
  // Whole addresses are compared ("10.0.0.1" is not in "10.0.0.12 ").
  bool HasSender(const char* ip);
  // 1 when full or already listed, else appends the IP and a blank and returns 0.
  int AddSender(const char* ip);
  std::string GetSenderList();

  // Complete request bodies handled at once by all connections, charged when a body is complete and kept until its
  // handler has finished, so that what their parse builds is bounded with them; one largest body always fits.
  static constexpr int64_t kBodyBudgetBytes = 4 * 1024 * 1024;
  // Takes bytes of the body budget, waiting while they do not fit until the deadline (kernel's monotonic ns)
  // passes or stopped() holds; false when they never fitted.
  bool ChargeBody(int64_t bytes, int64_t deadlineNs, const std::function<bool()>& stopped);
  void ReleaseBody(int64_t bytes);
  int64_t BodyBytesHeld();
  // Text answers queued at once by all connections, each charged until its connection ends: beyond it a new answer
  // is refused (the handler answers "NOK" instead), unless no other is charged, so that the largest one still goes.
  static constexpr int64_t kReplyBudgetBytes = 32 * 1024 * 1024;
  bool TryChargeReply(int64_t bytes);
  void ReleaseReply(int64_t bytes);

  void AddSentMessages(int count) { sentCount_.fetch_add(count); }
  int GetSentCount() const { return sentCount_.load(); }

  // Fan-out of the analysis's replies on the routing thread; each copies what it sends.
  // A frame to every live client whose previous frame has left.
  void PushLiveImage(const void* jpeg, int size);
  // The image to every connection waiting for a snapshot; they close after it.
  void PushSnapshot(const void* jpeg, int size, int reduction);
  // The XML text to every connection waiting for that mask request (respectively for tuning); they close after it.
  int PushMaskReply(const std::string& request, const char* text);
  int PushTuningReply(const char* text);
  // Whether a connection (of client, an address, unless empty) waits for that mask request.
  bool AnyWaitingForMask(const std::string& request, const std::string& client = std::string());
  // A fixed reply (HttpReplies.h) to every connection of client waiting for that mask request, which the analysis
  // queue refused for it; they close after it. The connections answered.
  int AnswerMaskWaiters(const std::string& request, const std::string& client, const char* reply);

  // Runs fn on every connection that still runs, under the list mutex (the hub's pushes).
  void ForEachConnection(const std::function<void(HTTPConnection*)>& fn);
  size_t ConnectionCount();

 private:
  void QueueLiveText(const char* element, const std::string& causedBy, bool print);
  // A client accepted and not yet served.
  struct Newcomer {
    int socket = -1;
    std::string ip;
    int port = 0;
    int64_t sinceNs = 0;  // when it joined the waiting line (kernel clock)
  };
  // Takes a free slot, checked and counted in one step; false at the cap.
  bool TryTakeSlot();
  // Accepts one waiting client of the listening socket; false when none waits.
  bool AcceptSocket(int listenSocket, Newcomer* newcomer);
  // The newcomer as a connection, listed and holding a slot already taken for it; not yet running. Under the list
  // mutex.
  HTTPConnection* ConnectLocked(const Newcomer& newcomer);
  // The next client for the slot the caller took: the head of the waiting line, else one accepted from the backlog,
  // listed; null when none waits, and the slot is given back.
  HTTPConnection* AcceptOne(int listenSocket);
  // At the cap (service thread), while no room being made is under way: judges the waiters whose wait is over, then
  // the first waiter of each host in the order they came (a host owed room does not wait behind another's); then
  // accepts newcomers within the accept budget and judges each, to room made, a place in the line, or a 503.
  void AdmitAtCap(int listenSocket);
  // Under the list mutex: whether a live connection was chosen to make room for the newcomer at nowNs (kernel clock;
  // it is then evicted, logged as its client's line, and its slot passes to the newcomer at its end).
  bool MakeRoomForLocked(const Newcomer& newcomer, int64_t nowNs, size_t* live, size_t* own);
  // Why a client accepted at the cap is answered 503.
  enum class RefusedFor { kWaitOver, kLineFull, kPlaceGiven };
  struct Refusal {
    Newcomer newcomer;
    RefusedFor why;
    size_t live;     // connections served
    size_t own;      // of them its host's
    size_t waiting;  // places of the line taken
    size_t places;   // of them its host's
    std::string to;  // kPlaceGiven: the newcomer that took its place
  };
  // The 503 to a client no room was made for, logged as its line; the socket lingers for its unread request.
  void Refuse(const Refusal& refusal);
  // A worker's task: the connection, then the clients that come within moments of its end, while slots are free.
  void Serve(HTTPConnection* connection);
  // Takes an ended connection off the list; false when it is not on it: CloseAll took it first, or it ended before
  // the service thread listed it (either destroys it then). When it made room for a newcomer, *successor is that
  // newcomer's connection, listed and holding the ended one's slot; else null, and the slot is freed.
  bool Unlist(HTTPConnection* connection, HTTPConnection** successor);
  HTTPConnection* TakeWaitingClient();
  // What a worker waits on for the next client: an epoll set of its own holding the listening socket.
  struct ClientWatch {
    int epollFd = -1;
    int listenSocket = -1;
  };
  // A client already waiting, else the next one that arrives within a few milliseconds; null otherwise. Each client
  // wakes one waiting worker, which accepts it itself unless a worker coming free took it first.
  HTTPConnection* AwaitNextClient(ClientWatch* watch);
  void DrainLingering();
  bool SenderListFullLocked() const;
  bool HasSenderLocked(const char* ip) const;

  // Refused sockets waiting for their client to close, at most kMaxLingering (beyond, closed at once).
  struct Lingering {
    int socket;
    int64_t deadlineNs;
  };
  static constexpr size_t kMaxLingering = 256;
  static constexpr int64_t kDrainEveryNs = 10000000;
  std::mutex lingerMutex_;
  std::vector<Lingering> lingering_;  // GUARDED_BY(lingerMutex_)
  int64_t nextDrainNs_ = 0;           // GUARDED_BY(lingerMutex_)

  std::mutex bodyMutex_;
  std::condition_variable bodyFreed_;
  int64_t bodyBytes_ = 0;  // GUARDED_BY(bodyMutex_)
  std::atomic<int64_t> replyBytes_{0};

  std::atomic<int> sentCount_{0};
  std::mutex senderMutex_;  // guards the sender list, read by the rate check and by tests
  VexoString senderList_;
  int senderListCapacity_ = kSenderListCapacity;
  int64_t periodStartNs_;
  pthread_mutex_t listMutex_;
  std::atomic<uint64_t> accepted_{0};
  // Under listMutex_: clients accepted at the cap for whom no room was made, in the order they came; they take freed
  // slots before the backlog does.
  std::deque<Newcomer> waiting_;
  // Under listMutex_: a connection making room and the newcomer its slot passes to (one at a time).
  struct Passing {
    HTTPConnection* leaving;
    Newcomer newcomer;
  };
  std::vector<Passing> passing_;
  std::atomic<size_t> waitingCount_{0};  // the line's length, read without the mutex
  // Under listMutex_: the client of a live connection a worker took off the list since the last reap.
  std::string liveEndedBy_;
  std::list<HTTPConnection*> connections_;
  int maxStreamingClients_ = 1;
  // The pace of the analysis's live session as last asked (the fps of a StartLive), none after StopLive; service
  // thread only.
  static constexpr int kNoLivePace = 0;
  int livePace_ = kNoLivePace;
  pthread_mutex_t connectionTimeMutex_;
  int64_t lastConnectionNs_ = 0;
  std::atomic<HttpDeviceServices*> device_{nullptr};
  std::atomic<Http*> hub_{nullptr};
  // The listening socket that workers may accept from, -1 from CloseAll on; workers hold it shared while they
  // accept, so that it is never closed under them.
  std::shared_mutex listenMutex_;
  int listenSocket_ = -1;  // GUARDED_BY(listenMutex_)
  std::atomic<int> awaiting_{0};  // workers waiting for the next client: while any does, the service thread need not
  std::atomic<int> maxConnections_{kDefaultMaxConnections};
  std::atomic<size_t> maxWaiting_{kMaxWaiting};
  // Service thread only: the clients taken at the cap, each judged (a flood of them costs an accept, a judgment and a
  // 503 each); beyond, they wait in the listen queue.
  AcceptBudget atCap_;
  std::atomic<int> active_{0};
  // Slots taken by a thread about to accept, not yet held by a listed connection nor given back.
  std::atomic<int> probing_{0};
  int slotFreedFd_ = -1;  // eventfd: a slot freed while the manager was at its cap
  HTTPConnectionLimits limits_;
  // Last member: destroyed first, after CloseAll has ended every connection that runs on it. One worker more than
  // the cap, so that a worker waiting for the next client does not hold back a connection the service hands over.
  HttpWorkerPool pool_{kDefaultMaxConnections + 1};
};
