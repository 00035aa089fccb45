#include "http/HTTPCommManager.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>

#include "core/ImageProcessingCommandQueue.h"
#include "foundation/Env.h"
#include "foundation/LogClientScope.h"
#include "foundation/LogEvent.h"
#include "http/HttpDeviceServices.h"
#include "http/HTTPCommMessage.h"
#include "http/HttpReplies.h"
#include "messaging/SlotSharing.h"

namespace {

constexpr const char* kSourceFile = "Dir_Fwk_CommHTTP/Sources/HTTPCommManager";
constexpr int64_t kSecondNs = 1000000000LL;
// How long a worker whose connection ended waits for the next client before it goes back to the pool.
constexpr int kAwaitClientMs = 10;

// The rate check and the live sessions' pace follow the device's clock.
int64_t Now() { return Env::Clock().MonotonicNs(); }
// A link's waits and time-outs (a body's room, lingering, the wait to make room with a 408) run on the kernel's.
int64_t LinkNow() { return Env::KernelClock().MonotonicNs(); }

}  // namespace

HTTPCommManager* HTTPCommManager::GetInstance() {
  static std::once_flag once;
  static HTTPCommManager* manager = nullptr;
  std::call_once(once, [] { manager = new HTTPCommManager; });
  return manager;
}

HTTPCommManager::HTTPCommManager() : senderList_("", kSenderListCapacity), periodStartNs_(Now()) {
  pthread_mutex_init(&listMutex_, nullptr);
  pthread_mutex_init(&connectionTimeMutex_, nullptr);
  slotFreedFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

HTTPCommManager::~HTTPCommManager() {
  CloseAll();
  if (slotFreedFd_ >= 0) close(slotFreedFd_);
  pthread_mutex_destroy(&connectionTimeMutex_);
  pthread_mutex_destroy(&listMutex_);
}

void HTTPCommManager::SetMaxConnections(int count) {
  maxConnections_ = count;
  pool_.SetMaxWorkers(count + 1);
}

void HTTPCommManager::Linger(int socket) {
  std::lock_guard<std::mutex> lock(lingerMutex_);
  if (lingering_.size() >= kMaxLingering) {
    close(socket);
    return;
  }
  lingering_.push_back({socket, LinkNow() + 2 * kSecondNs});
}

bool HTTPCommManager::TryTakeSlot() {
  // Checked and taken in one step: the service thread and the workers that take the next client race for slots.
  // Counted as probing first, so that the service thread never judges the cap on a slot not yet held by a client.
  probing_.fetch_add(1);
  int held = active_.load();
  do {
    if (held >= maxConnections_.load()) {
      probing_.fetch_sub(1);
      return false;
    }
  } while (!active_.compare_exchange_weak(held, held + 1));
  return true;
}

void HTTPCommManager::OnConnectionEnded() {
  // The service thread only waits for a freed slot while at the cap; other ends need no wake-up.
  if (active_.fetch_sub(1) >= maxConnections_.load()) {
    uint64_t one = 1;
    ssize_t ignored = write(slotFreedFd_, &one, sizeof(one));
    (void)ignored;
  }
}

bool HTTPCommManager::ChargeBody(int64_t bytes, int64_t deadlineNs, const std::function<bool()>& stopped) {
  std::unique_lock<std::mutex> lock(bodyMutex_);
  // Short slices: the deadline is on the kernel's clock, which tests may move by hand.
  while (bodyBytes_ + bytes > kBodyBudgetBytes) {
    if (stopped() || LinkNow() >= deadlineNs) return false;
    bodyFreed_.wait_for(lock, std::chrono::milliseconds(50));
  }
  bodyBytes_ += bytes;
  return true;
}

void HTTPCommManager::ReleaseBody(int64_t bytes) {
  {
    std::lock_guard<std::mutex> lock(bodyMutex_);
    bodyBytes_ -= bytes;
  }
  bodyFreed_.notify_all();
}

bool HTTPCommManager::TryChargeReply(int64_t bytes) {
  int64_t held = replyBytes_.load();
  do {
    if (held > 0 && held + bytes > kReplyBudgetBytes) return false;
  } while (!replyBytes_.compare_exchange_weak(held, held + bytes));
  return true;
}

void HTTPCommManager::ReleaseReply(int64_t bytes) { replyBytes_.fetch_sub(bytes); }

int64_t HTTPCommManager::BodyBytesHeld() {
  std::lock_guard<std::mutex> lock(bodyMutex_);
  return bodyBytes_;
}

bool HTTPCommManager::WaitForWork(int listenSocket, int ms) {
  // At the cap the listening socket is watched while the accept budget lasts, so that each client is judged as it
  // comes; beyond it, clients stay in the backlog without waking the loop. Below the cap, while a worker waits for
  // the next client, that worker takes it.
  const bool atCap = active_.load() >= maxConnections_.load();
  short listen = (atCap ? atCap_.Left(LinkNow()) : awaiting_.load() == 0) ? POLLIN : 0;
  struct pollfd p[2] = {{listenSocket, listen, 0}, {slotFreedFd_, POLLIN, 0}};
  if (poll(p, 2, ms) <= 0) return false;
  if (p[1].revents & POLLIN) {
    uint64_t count = 0;
    ssize_t ignored = read(slotFreedFd_, &count, sizeof(count));
    (void)ignored;
    return true;
  }
  return (p[0].revents & POLLIN) != 0;
}

void HTTPCommManager::DrainLingering() {
  std::lock_guard<std::mutex> lock(lingerMutex_);
  if (lingering_.empty()) return;
  // Looked at every few milliseconds, or at once when full: a flood of refusals runs a pass for every few
  // newcomers, and each look is a read on every refused socket.
  const int64_t now = LinkNow();
  if (now < nextDrainNs_ && lingering_.size() < kMaxLingering) return;
  nextDrainNs_ = now + kDrainEveryNs;
  char discard[1024];
  for (auto it = lingering_.begin(); it != lingering_.end();) {
    ssize_t n = 0;
    do {
      n = recv(it->socket, discard, sizeof(discard), 0);
    } while (n > 0);
    bool ended = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    if (ended || LinkNow() >= it->deadlineNs) {
      close(it->socket);
      it = lingering_.erase(it);
    } else {
      ++it;
    }
  }
}

bool HTTPCommManager::AcceptSocket(int listenSocket, Newcomer* newcomer) {
  struct sockaddr_in address;
  socklen_t size = sizeof(address);
  int client =
      accept4(listenSocket, reinterpret_cast<struct sockaddr*>(&address), &size, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (client < 0) return false;
  // No delay and the bounded send buffer come from the listening socket.
  char ip[32];
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&address.sin_addr.s_addr);
  snprintf(ip, sizeof(ip), "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
  newcomer->socket = client;
  newcomer->ip = ip;
  newcomer->port = ntohs(address.sin_port);
  newcomer->sinceNs = LinkNow();
  accepted_.fetch_add(1);
  return true;
}

HTTPConnection* HTTPCommManager::ConnectLocked(const Newcomer& newcomer) {
  HTTPConnectionParams params;
  params.socket = newcomer.socket;
  params.clientIp = newcomer.ip;
  params.clientPort = newcomer.port;
  params.manager = this;
  params.limits = limits_;
  HTTPConnection* connection = new HTTPConnection(params);
  AddSender(newcomer.ip.c_str());
  connection->MarkPooled();
  TouchLastConnectionTime();
  connections_.push_back(connection);
  return connection;
}

HTTPConnection* HTTPCommManager::AcceptOne(int listenSocket) {
  // Under the list mutex, so that a client accepted from the backlog never passes one already in the line.
  pthread_mutex_lock(&listMutex_);
  Newcomer next;
  bool found = !waiting_.empty();
  if (found) {
    next = waiting_.front();
    waiting_.pop_front();
    waitingCount_.store(waiting_.size());
  } else {
    found = AcceptSocket(listenSocket, &next);
  }
  const int error = errno;
  HTTPConnection* connection = found ? ConnectLocked(next) : nullptr;
  // Given back without a wake-up (nobody waited for a slot that was free all along), and under the mutex, before the
  // probe ends: the cap seen under it is the slots of listed connections.
  if (connection == nullptr) active_.fetch_sub(1);
  probing_.fetch_sub(1);
  pthread_mutex_unlock(&listMutex_);
  errno = error;
  return connection;
}

bool HTTPCommManager::Unlist(HTTPConnection* connection, HTTPConnection** successor) {
  *successor = nullptr;
  pthread_mutex_lock(&listMutex_);
  // A connection ends soon after it was listed: it is searched from the back.
  const auto found = std::find(connections_.rbegin(), connections_.rend(), connection);
  const bool listed = found != connections_.rend();
  if (listed) {
    connections_.erase(std::next(found).base());
    if (connection->IsLive()) liveEndedBy_ = connection->GetClientIp();
  }
  for (auto it = passing_.begin(); it != passing_.end(); ++it) {
    if (it->leaving != connection) continue;
    // Its slot passes to the newcomer it made room for, ahead of the line and the backlog.
    *successor = ConnectLocked(it->newcomer);
    passing_.erase(it);
    break;
  }
  // Freed under the mutex, together with the unlisting: the cap seen under it never counts a slot that no listed
  // connection holds.
  if (*successor == nullptr) OnConnectionEnded();
  pthread_mutex_unlock(&listMutex_);
  return listed;
}

void HTTPCommManager::Serve(HTTPConnection* connection) {
  ClientWatch watch;
  while (connection != nullptr) {
    connection->Run();
    // The worker destroys its own connection: what it allocated goes back to the heap from the thread that took it,
    // instead of in bursts from the service thread, which held the few heap arenas against every worker.
    HTTPConnection* successor = nullptr;
    const bool owned = Unlist(connection, &successor);
    connection->Finish(false);
    if (owned) delete connection;
    connection = successor != nullptr ? successor : AwaitNextClient(&watch);
  }
  if (watch.epollFd >= 0) close(watch.epollFd);
}

HTTPConnection* HTTPCommManager::AwaitNextClient(ClientWatch* watch) {
  // A client already waiting is taken at once. A client's wake-up goes to one waiting worker only (the exclusive
  // wait below), which may not run for a while on a busy machine: a worker coming free meanwhile would not be woken
  // for it, and the client would wait for the other one's turn.
  if (HTTPConnection* waiting = TakeWaitingClient()) return waiting;
  {
    // Registered under the lock, so that the socket is still the listening one; waited on without it: a socket
    // closed meanwhile leaves the set by itself and only ends the wait early.
    std::shared_lock<std::shared_mutex> lock(listenMutex_);
    if (listenSocket_ < 0) return nullptr;
    if (watch->epollFd < 0 || watch->listenSocket != listenSocket_) {
      if (watch->epollFd >= 0) close(watch->epollFd);
      watch->epollFd = epoll_create1(EPOLL_CLOEXEC);
      watch->listenSocket = listenSocket_;
      // Exclusive: a client wakes one of the workers waiting, not all of them.
      struct epoll_event event = {};
      event.events = EPOLLIN | EPOLLEXCLUSIVE;
      if (watch->epollFd >= 0 && epoll_ctl(watch->epollFd, EPOLL_CTL_ADD, listenSocket_, &event) != 0) {
        close(watch->epollFd);
        watch->epollFd = -1;
      }
    }
  }
  if (watch->epollFd < 0) return nullptr;
  awaiting_.fetch_add(1);
  const int64_t until = LinkNow() + kAwaitClientMs * 1000000LL;
  HTTPConnection* connection = nullptr;
  for (;;) {
    const int64_t left = until - LinkNow();
    struct epoll_event ready;
    if (left <= 0 || epoll_wait(watch->epollFd, &ready, 1, static_cast<int>((left + 999999) / 1000000)) <= 0) break;
    // Woken for a client another worker may have taken meanwhile: the wait goes on for the next one. Any other
    // refusal (every slot taken, descriptors exhausted) would find the socket ready again at once: the wait ends.
    errno = 0;
    connection = TakeWaitingClient();
    const bool lostRace = errno == EAGAIN || errno == EWOULDBLOCK;
    if (connection != nullptr || !lostRace) break;
  }
  if (awaiting_.fetch_sub(1) == 1 && connection == nullptr) {
    // The last waiting worker goes back to the pool: the service thread, which leaves the listening socket to
    // waiting workers, is to watch it again at once rather than after its pause. Not once the manager has closed:
    // the wake-up descriptor goes with it while its workers may still be on their way out.
    std::shared_lock<std::shared_mutex> lock(listenMutex_);
    if (listenSocket_ >= 0) {
      uint64_t one = 1;
      ssize_t ignored = write(slotFreedFd_, &one, sizeof(one));
      (void)ignored;
    }
  }
  return connection;
}

HTTPConnection* HTTPCommManager::TakeWaitingClient() {
  // Saves the hand-over from the service thread when clients are already waiting; never blocks.
  std::shared_lock<std::shared_mutex> lock(listenMutex_, std::try_to_lock);
  if (!lock.owns_lock() || listenSocket_ < 0 || !TryTakeSlot()) return nullptr;
  return AcceptOne(listenSocket_);
}

void HTTPCommManager::AcceptConnections(int listenSocket, bool pending) {
  DrainLingering();
  {
    std::shared_lock<std::shared_mutex> lock(listenMutex_);
    bool known = listenSocket_ == listenSocket;
    lock.unlock();
    if (!known) {
      std::lock_guard<std::shared_mutex> exclusive(listenMutex_);
      listenSocket_ = listenSocket;
    }
  }
  // The line waits for freed slots also when no new client was seen.
  while ((pending || waitingCount_.load() > 0) && TryTakeSlot()) {
    HTTPConnection* connection = AcceptOne(listenSocket);
    if (connection == nullptr) break;
    // No worker: the connection is closed at once instead of lingering as if it ran (the reap destroys it).
    if (!pool_.Submit([this, connection] { Serve(connection); })) connection->GiveUp();
  }
  if (active_.load() >= maxConnections_.load()) AdmitAtCap(listenSocket);
}

std::vector<SlotHolder> HTTPCommManager::SlotHolders(const std::vector<HTTPConnection*>& live, int64_t nowNs,
                                                     int64_t idleEvictionNs) {
  std::vector<SlotHolder> holders;
  holders.reserve(live.size());
  for (const HTTPConnection* connection : live) {
    // A request under way counts as a named client's: the connections that have sent none in their first moments
    // hold their slots for nothing and give way first.
    const bool underWay = connection->HeadComplete() || nowNs - connection->AcceptedNs() < idleEvictionNs;
    holders.push_back(SlotHolder{connection->GetClientIp(), underWay, false, connection->AcceptedNs()});
  }
  return holders;
}

bool HTTPCommManager::MakeRoomForLocked(const Newcomer& newcomer, int64_t nowNs, size_t* live, size_t* own) {
  std::vector<HTTPConnection*> holding;
  holding.reserve(connections_.size());
  for (HTTPConnection* connection : connections_) {
    if (!connection->IsFinished() && !connection->Evicted()) holding.push_back(connection);
  }
  const std::vector<SlotHolder> holders = SlotHolders(holding, nowNs, limits_.idleEvictionNs);
  *live = holders.size();
  *own = 0;
  for (const SlotHolder& holder : holders) *own += holder.address == newcomer.ip ? 1 : 0;
  const size_t chosen = SlotSharing::ChooseRoomMaker(holders, newcomer.ip);
  if (chosen == SlotSharing::kNone) return false;
  HTTPConnection* leaving = holding[chosen];
  size_t itsAddress = 0;
  for (const SlotHolder& holder : holders) itsAddress += holder.address == leaving->GetClientIp() ? 1 : 0;
  {
    // The close is what happens to the closed client: its line, whatever the newcomer has spent.
    const LogClientScope client(leaving->GetClientIp());
    LogEvent(kSourceFile, 1, "system", -1, "VexoHTTP", LogTypeEvent, 0,
             "Every connection taken: HTTP client %s:%d (%s, one of %zu connections from %s) closed to make room "
             "for %s:%d",
             leaving->GetClientIp().c_str(), leaving->GetClientPort(),
             holders[chosen].named ? "request under way" : "no request", itsAddress, leaving->GetClientIp().c_str(),
             newcomer.ip.c_str(), newcomer.port);
  }
  passing_.push_back(Passing{leaving, newcomer});
  leaving->Evict();
  return true;
}

void HTTPCommManager::Refuse(const Refusal& refusal) {
  const Newcomer& newcomer = refusal.newcomer;
  {
    const LogClientScope client(newcomer.ip);
    switch (refusal.why) {
      case RefusedFor::kWaitOver:
        LogEvent(kSourceFile, 1, "system", -1, "VexoHTTP", LogTypeError, 0,
                 "HTTP connection from %s:%d refused: %zu connections served, %zu of them from %s, and no other "
                 "address holds two more",
                 newcomer.ip.c_str(), newcomer.port, refusal.live, refusal.own, newcomer.ip.c_str());
        break;
      case RefusedFor::kLineFull:
        LogEvent(kSourceFile, 1, "system", -1, "VexoHTTP", LogTypeError, 0,
                 "HTTP connection from %s:%d refused at once: %zu connections served, %zu of them from %s, and %zu "
                 "clients waiting, %zu of them from %s; no other address holds two more places",
                 newcomer.ip.c_str(), newcomer.port, refusal.live, refusal.own, newcomer.ip.c_str(), refusal.waiting,
                 refusal.places, newcomer.ip.c_str());
        break;
      case RefusedFor::kPlaceGiven:
        LogEvent(kSourceFile, 1, "system", -1, "VexoHTTP", LogTypeError, 0,
                 "HTTP connection from %s:%d refused: its place among %zu waiting clients, %zu of them from %s, "
                 "went to %s",
                 newcomer.ip.c_str(), newcomer.port, refusal.waiting, refusal.places, newcomer.ip.c_str(),
                 refusal.to.c_str());
        break;
    }
  }
  // A fresh socket's buffer takes the short answer whole.
  ssize_t ignored = send(newcomer.socket, ReplyConnectionsBusy, strlen(ReplyConnectionsBusy), MSG_NOSIGNAL);
  (void)ignored;
  shutdown(newcomer.socket, SHUT_WR);
  Linger(newcomer.socket);
}

void HTTPCommManager::AdmitAtCap(int listenSocket) {
  std::vector<Refusal> refused;
  pthread_mutex_lock(&listMutex_);
  // A slot taken by a thread about to accept, or freed since the look at the cap: no newcomer is judged at a cap that
  // is not there; the prober takes the next client itself, and the next pass judges again.
  if (probing_.load() > 0 || active_.load() < maxConnections_.load()) {
    pthread_mutex_unlock(&listMutex_);
    return;
  }
  // The hosts judged without room in this pass, with what they held: nothing changes that judgment until a room is
  // made, so a host's flood costs one judgment a pass.
  struct Held {
    size_t live;
    size_t own;
  };
  std::map<std::string, Held> withoutRoom;
  // One room made at a time: the next newcomer is judged once the slot has passed on, on the holdings it left. The
  // waiters are judged again at every pass (a connection of their host may have idled long enough since), and
  // answered once their wait is over.
  // One reading of the clock for each judgment: a wait found over is never set against holdings judged earlier.
  while (passing_.empty() && !waiting_.empty()) {
    Refusal judged{waiting_.front(), RefusedFor::kWaitOver, 0, 0, 0, 0, {}};
    const int64_t now = LinkNow();
    if (now - judged.newcomer.sinceNs < limits_.slotWaitNs) break;
    const bool roomMade = MakeRoomForLocked(judged.newcomer, now, &judged.live, &judged.own);
    waiting_.pop_front();
    if (!roomMade) refused.push_back(judged);
  }
  for (auto it = waiting_.begin(); passing_.empty() && it != waiting_.end();) {
    Held held{0, 0};
    if (withoutRoom.count(it->ip) != 0) {
      ++it;
    } else if (MakeRoomForLocked(*it, LinkNow(), &held.live, &held.own)) {
      it = waiting_.erase(it);
    } else {
      withoutRoom.emplace(it->ip, held);
      ++it;
    }
  }
  // Newcomers are taken while the budget lasts, whatever the line holds: a host that holds its share of both is
  // answered at once, and the kernel's queue never stays full of one host's connects.
  // The hosts refused at once in this pass: the line does not change for them until the next pass.
  std::map<std::string, size_t> lineFullFor;
  const size_t places = maxWaiting_.load();
  while (atCap_.Left(LinkNow())) {
    Newcomer newcomer;
    if (!AcceptSocket(listenSocket, &newcomer)) break;
    atCap_.Take(LinkNow());
    Held held{0, 0};
    const auto known = withoutRoom.find(newcomer.ip);
    if (known != withoutRoom.end()) {
      held = known->second;
    } else if (passing_.empty()) {
      if (MakeRoomForLocked(newcomer, LinkNow(), &held.live, &held.own)) continue;
      withoutRoom.emplace(newcomer.ip, held);
    } else {
      // Not judged while a room is being made; what its host holds is only told.
      for (const HTTPConnection* connection : connections_) {
        if (connection->IsFinished() || connection->Evicted()) continue;
        ++held.live;
        held.own += connection->GetClientIp() == newcomer.ip ? 1 : 0;
      }
    }
    if (waiting_.size() < places) {
      waiting_.push_back(newcomer);
      continue;
    }
    Refusal refusal{newcomer, RefusedFor::kLineFull, held.live, held.own, waiting_.size(), 0, {}};
    const auto full = lineFullFor.find(newcomer.ip);
    if (full != lineFullFor.end()) {
      refusal.places = full->second;
      refused.push_back(refusal);
      continue;
    }
    std::vector<std::string> addresses;
    addresses.reserve(waiting_.size());
    for (const Newcomer& waiter : waiting_) {
      addresses.push_back(waiter.ip);
      refusal.places += waiter.ip == newcomer.ip ? 1 : 0;
    }
    const size_t giver = SlotSharing::ChoosePlaceGiver(addresses, newcomer.ip);
    if (giver == SlotSharing::kNone) {
      lineFullFor.emplace(newcomer.ip, refusal.places);
      refused.push_back(refusal);
      continue;
    }
    Refusal gave{waiting_[giver], RefusedFor::kPlaceGiven, 0, 0, waiting_.size(), 0, newcomer.ip};
    for (const std::string& address : addresses) gave.places += address == gave.newcomer.ip ? 1 : 0;
    waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(giver));
    waiting_.push_back(newcomer);
    refused.push_back(gave);
    // The line changed: a host refused before may now hold more than another.
    lineFullFor.clear();
  }
  waitingCount_.store(waiting_.size());
  pthread_mutex_unlock(&listMutex_);
  for (const Refusal& refusal : refused) Refuse(refusal);
}

void HTTPCommManager::QueueLiveText(const char* element, const std::string& causedBy, bool print) {
  HttpDeviceServices* device = GetDevice();
  if (device == nullptr) return;
  char text[256];
  snprintf(text, sizeof(text), "<VNX source=\"HTTP\" dest=\"%s\" >%s</VNX>", device->GetDeviceName().c_str(),
           element);
  // The live session is the program's own; its printing and a refusal count for the viewer that made it ask.
  if (print) {
    const LogClientScope client(causedBy);
    ConsolePrint(__FILE__, "%s\n", text);
  }
  device->GetCommandQueue().AppendOwnFor(text, causedBy);
}

void HTTPCommManager::ReapConnections(int64_t* lastStartLiveNs) {
  std::vector<HTTPConnection*> ended;
  pthread_mutex_lock(&listMutex_);
  // A viewer's end stops the analysis's live session; the end of any other connection asks nothing of it.
  std::string viewerGone = liveEndedBy_;
  liveEndedBy_.clear();
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (!(*it)->IsFinished()) {
      ++it;
      continue;
    }
    if ((*it)->IsLive()) viewerGone = (*it)->GetClientIp();
    ended.push_back(*it);
    it = connections_.erase(it);
  }
  int fps = -2;
  HTTPConnection* viewer = nullptr;
  for (HTTPConnection* connection : connections_) {
    if (!connection->IsRunning() || !connection->IsLive()) continue;
    if (viewer == nullptr) viewer = connection;
    int wanted = connection->GetFps();
    if (wanted > fps) fps = wanted;
  }
  if (!viewerGone.empty() && viewer == nullptr && livePace_ != kNoLivePace) {
    QueueLiveText("<StopLive/>", viewerGone, false);
    // The next viewer's session is asked at once.
    *lastStartLiveNs = Now() - 11 * kSecondNs;
    livePace_ = kNoLivePace;
  }
  if (viewer != nullptr) {
    const char* element = fps == 1 ? "<StartLive fps=\"1\"/>" : "<StartLive/>";
    if (livePace_ != kNoLivePace && livePace_ != fps) {
      // The analysis keeps a session for each pace asked: until it expires, the session of a viewer that has gone
      // would hold the new one to its pace, and two sessions of one name break the pieces of its images apart. It
      // is ended, and the new pace asked at once.
      QueueLiveText("<StopLive/>", viewer->GetClientIp(), false);
      QueueLiveText(element, viewer->GetClientIp(), true);
      *lastStartLiveNs = Now();
      livePace_ = fps;
    } else if (Now() - *lastStartLiveNs >= 11 * kSecondNs) {
      QueueLiveText(element, viewer->GetClientIp(), true);
      *lastStartLiveNs = Now();
      livePace_ = fps;
    }
  }
  pthread_mutex_unlock(&listMutex_);
  // Joined outside the list mutex: a connection thread may still be on its way out through a lock that a
  // routing thread holds while it waits for the list.
  for (HTTPConnection* connection : ended) delete connection;
}

void HTTPCommManager::CloseAll() {
  {
    // Waits for a worker that is accepting; none accepts after this, so the list below is complete.
    std::lock_guard<std::shared_mutex> exclusive(listenMutex_);
    listenSocket_ = -1;
  }
  {
    std::lock_guard<std::mutex> lock(lingerMutex_);
    for (const Lingering& refused : lingering_) close(refused.socket);
    lingering_.clear();
  }
  // Taken off the list under its mutex, so that no push reaches them any more; joined outside it.
  pthread_mutex_lock(&listMutex_);
  for (const Newcomer& newcomer : waiting_) close(newcomer.socket);
  waiting_.clear();
  waitingCount_.store(0);
  for (const Passing& passing : passing_) close(passing.newcomer.socket);
  passing_.clear();
  std::list<HTTPConnection*> closing;
  closing.swap(connections_);
  for (HTTPConnection* connection : closing) connection->Stop();
  pthread_mutex_unlock(&listMutex_);
  for (HTTPConnection* connection : closing) delete connection;
}

void HTTPCommManager::CheckMessageRate() {
  HttpDeviceServices* device = GetDevice();
  int periodMin = device ? device->GetRatePeriodMin() : 5;
  int maxMsg = device ? device->GetRateMaxMsg() : 3000;
  if (periodMin < 1) periodMin = 1;
  int64_t now = Now();
  if (now - periodStartNs_ < static_cast<int64_t>(periodMin) * 60 * kSecondNs) return;
  int count = sentCount_.exchange(0);
  if (count >= maxMsg) {
    std::string senders = GetSenderList();
    std::string name = "Message overload for " + senders;
    LogEventWithName(kSourceFile, 1, "system", -1, "VexoHTTP", LogTypeError, name.c_str(),
                     "%d VexoHTTP messages over the last %d minutes (threshold = %d)", count, periodMin, maxMsg);
  }
  periodStartNs_ = now;
  ResetSenderList();
}

bool HTTPCommManager::IsStreamingLimitReached() { return CountStreamingClients() >= maxStreamingClients_; }

int HTTPCommManager::CountStreamingClients() {
  pthread_mutex_lock(&listMutex_);
  int count = 0;
  for (HTTPConnection* connection : connections_) {
    if (connection->IsRunning() && connection->IsLive()) ++count;
  }
  pthread_mutex_unlock(&listMutex_);
  return count;
}

bool HTTPCommManager::TryStartLive(HTTPConnection* connection, int fps) {
  pthread_mutex_lock(&listMutex_);
  int count = 0;
  for (HTTPConnection* other : connections_) {
    if (other->IsRunning() && other->IsLive()) ++count;
  }
  bool allowed = count < maxStreamingClients_;
  if (allowed) connection->SetLive(true, fps);
  pthread_mutex_unlock(&listMutex_);
  return allowed;
}

void HTTPCommManager::SetMaxStreamingClients(int count) { maxStreamingClients_ = count; }

void HTTPCommManager::TouchLastConnectionTime() {
  pthread_mutex_lock(&connectionTimeMutex_);
  lastConnectionNs_ = Now();
  pthread_mutex_unlock(&connectionTimeMutex_);
}

void HTTPCommManager::GetLastConnectionTime(int64_t* monotonicNs) {
  pthread_mutex_lock(&connectionTimeMutex_);
  *monotonicNs = lastConnectionNs_;
  pthread_mutex_unlock(&connectionTimeMutex_);
}

void HTTPCommManager::ResetSenderList() {
  std::lock_guard<std::mutex> lock(senderMutex_);
  senderList_.Assign("", senderListCapacity_);
}

bool HTTPCommManager::SenderListFullLocked() const { return senderList_.Capacity() - senderList_.Length() < 15; }

bool HTTPCommManager::HasSenderLocked(const char* ip) const {
  std::string list = std::string(" ") + senderList_.CStr();
  return list.find(std::string(" ") + ip + " ") != std::string::npos;
}

bool HTTPCommManager::IsSenderListFull() {
  std::lock_guard<std::mutex> lock(senderMutex_);
  return SenderListFullLocked();
}

bool HTTPCommManager::HasSender(const char* ip) {
  std::lock_guard<std::mutex> lock(senderMutex_);
  return HasSenderLocked(ip);
}

int HTTPCommManager::AddSender(const char* ip) {
  std::lock_guard<std::mutex> lock(senderMutex_);
  if (SenderListFullLocked() || HasSenderLocked(ip)) return 1;
  senderList_.AppendFormat("%s ", ip);
  return 0;
}

std::string HTTPCommManager::GetSenderList() {
  std::lock_guard<std::mutex> lock(senderMutex_);
  return senderList_.CStr();
}

void HTTPCommManager::PushLiveImage(const void* jpeg, int size) {
  if (jpeg == nullptr || size <= 0) return;
  char header[128];
  int headerLength = snprintf(header, sizeof(header), MultipartPartHeaderFormat, size);
  ForEachConnection([&](HTTPConnection* connection) {
    if (!connection->IsLive()) return;
    HTTPCommMessage* head = HTTPCommMessageRegular::Copy(header, headerLength, nullptr);
    HTTPCommMessage* image = HTTPCommMessageRegular::Copy(static_cast<const char*>(jpeg), size, nullptr);
    if (connection->QueueFrameIfIdle(head, image)) connection->LogSend("Content-Type: image/jpeg", size);
  });
}

void HTTPCommManager::PushSnapshot(const void* jpeg, int size, int reduction) {
  if (jpeg == nullptr || size <= 0) return;
  char header[160];
  int headerLength = snprintf(header, sizeof(header), SnapshotHeaderFormat, size, reduction);
  ForEachConnection([&](HTTPConnection* connection) {
    if (!connection->IsWaitingForSnapshot()) return;
    char* data = new char[static_cast<size_t>(headerLength) + static_cast<size_t>(size)];
    memcpy(data, header, static_cast<size_t>(headerLength));
    memcpy(data + headerLength, jpeg, static_cast<size_t>(size));
    int length = headerLength + size;
    if (connection->ClaimSnapshotReply(new HTTPCommMessageRegular(data, length, nullptr))) {
      connection->LogSend("Content-Type: image/jpeg", length);
    }
  });
}

int HTTPCommManager::PushMaskReply(const std::string& request, const char* text) {
  int count = 0;
  ForEachConnection([&](HTTPConnection* connection) {
    if (connection->ClaimMaskReply(request, text)) ++count;
  });
  return count;
}

int HTTPCommManager::PushTuningReply(const char* text) {
  int count = 0;
  ForEachConnection([&](HTTPConnection* connection) {
    if (connection->ClaimTuningReply(text)) ++count;
  });
  return count;
}

bool HTTPCommManager::AnyWaitingForMask(const std::string& request, const std::string& client) {
  bool any = false;
  ForEachConnection([&](HTTPConnection* connection) {
    if ((client.empty() || connection->GetClientIp() == client) && connection->GetMaskRequest() == request) {
      any = true;
    }
  });
  return any;
}

int HTTPCommManager::AnswerMaskWaiters(const std::string& request, const std::string& client, const char* reply) {
  int count = 0;
  ForEachConnection([&](HTTPConnection* connection) {
    if (connection->GetClientIp() == client && connection->ClaimMaskWait(request, reply)) ++count;
  });
  return count;
}

void HTTPCommManager::ForEachConnection(const std::function<void(HTTPConnection*)>& fn) {
  pthread_mutex_lock(&listMutex_);
  for (HTTPConnection* connection : connections_) {
    if (connection->IsRunning()) fn(connection);
  }
  pthread_mutex_unlock(&listMutex_);
}

size_t HTTPCommManager::WaitingClients() {
  pthread_mutex_lock(&listMutex_);
  const size_t count = waiting_.size();
  pthread_mutex_unlock(&listMutex_);
  return count;
}

size_t HTTPCommManager::ConnectionCount() {
  pthread_mutex_lock(&listMutex_);
  size_t count = connections_.size();
  pthread_mutex_unlock(&listMutex_);
  return count;
}
