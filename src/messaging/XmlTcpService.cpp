/*
 * Listens on the device's IPv4 address and turns accepted sockets into Comm connections, bounding
 * how many are live at once. One thread binds the address, then in each pass accepts newcomers,
 * closes unnamed clients past their deadline, reaps ended connections and sleeps in a poll. A
 * newcomer passes from AcceptClients through Take to Admit, or is closed when MakeRoomFor can free
 * no slot. The connection list is shared under connectionsLock_, while a pipe wakes the thread
 * when a connection ends or Stop is called.
 */
#include "messaging/XmlTcpService.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "foundation/CXml.h"
#include "foundation/Env.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"
#include "messaging/Comm.h"
#include "messaging/DestinatorTable.h"
#include "messaging/IVnxConfiguration.h"
#include "messaging/IVnxDevice.h"
#include "messaging/SendVnxMessage.h"
#include "messaging/SlotSharing.h"
#include "messaging/VnxInputQueues.h"
#include "messaging/VnxText.h"

std::atomic<int> ServiceStopFlag{0};

namespace {

constexpr int kListenBacklog = 128;
// The loop runs at least this often (unnamed deadlines; a missed end).
constexpr int kLoopWakeMs = 100;

}  // namespace

void XmlTcpService::AnnounceState(const std::string& deviceName) {
  IXML_Node* message = CreateXMLNode("VNX", nullptr);
  IXML_Node* state = CreateXMLNode("State", nullptr);
  if (message == nullptr || state == nullptr) {
    DeleteXMLNode(message);
    DeleteXMLNode(state);
    return;
  }
  message->SetAttribute("source", deviceName.c_str());
  state->SetAttribute("value", CurrentStateText().c_str());
  // The message owns the state element from here on, so deleting the message frees both.
  message->AddChild(state);
  SendVnxAnnouncement(message, message->XmlToStringRef());
  DeleteXMLNode(message);
}

XmlTcpService::XmlTcpService(const XmlTcpServiceParams& params) : params_(params) {
  if (params_.destinators == nullptr) params_.destinators = &DestinatorTable::Global();
  if (params_.input == nullptr) params_.input = &VnxInputQueues::Global();
}

XmlTcpService::~XmlTcpService() { Stop(); }

int XmlTcpService::Start() {
  // A thread that has run to its end stays joinable until Stop joins it, so a restart needs Stop
  // first.
  if (thread_.joinable()) return 0;
  // Being disabled is no error, so 0 does not prove that a thread runs. Bind failures are not
  // returned either: they happen later, on the thread, and are logged there.
  if (params_.configuration == nullptr || params_.device == nullptr || !params_.configuration->IsVexoXmlEnabled()) {
    return 0;
  }
  address_ = params_.device->GetIpAddress();
  port_ = params_.configuration->GetXmlPort();
  struct in_addr parsed;
  if (inet_pton(AF_INET, address_.c_str(), &parsed) != 1) {
    LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeError, 0,
             "XML/TCP service not started: device address \"%.64s\" is no IPv4 address", address_.c_str());
    return EADDRNOTAVAIL;
  }
  // Non-blocking at both ends: WaitForWake reads until the pipe is empty, and Wake must not stall
  // the thread calling it when the pipe is full.
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return errno;
  stop_ = false;
  SetVnxNetworkOutput(params_.destinators);
  try {
    thread_ = std::thread([this] { Loop(); });
  } catch (const std::system_error& error) {
    close(wake_[0]);
    close(wake_[1]);
    wake_[0] = wake_[1] = -1;
    return error.code().value();
  }
  return 0;
}

void XmlTcpService::Stop() {
  if (!thread_.joinable()) return;
  // Set before the wake, since a loop woken first could find no stop requested and sleep again
  // until its time-out.
  stop_ = true;
  Wake();
  thread_.join();
  close(wake_[0]);
  close(wake_[1]);
  wake_[0] = wake_[1] = -1;
}

// Counts live connections only. Ended ones stay listed until they are reaped, so with 10 live and
// 3 ended the list holds 13 and this returns 10.
size_t XmlTcpService::ConnectionCount() {
  std::lock_guard<std::mutex> guard(connectionsLock_);
  size_t live = 0;
  for (const std::shared_ptr<Comm>& comm : connections_) live += comm->IsAlive() ? 1 : 0;
  return live;
}

// Setting ServiceStopFlag alone wakes nothing: the loop sees it after its current wait, at most
// kLoopWakeMs, or kBindRetryMs while binding.
bool XmlTcpService::StopRequested() const { return stop_.load() || ServiceStopFlag.load() != 0; }

// Sleeps until a wake, a waiting client (listener -1: not watched) or the time-out. Emptying the
// pipe merges many wakes into one pass, and a wake that arrives during that pass leaves a byte
// behind, so the next poll returns at once and no end is missed.
void XmlTcpService::WaitForWake(int listener, int timeoutMs) {
  struct pollfd watched[2] = {{wake_[0], POLLIN, 0}, {listener, POLLIN, 0}};
  if (poll(watched, listener >= 0 ? 2 : 1, timeoutMs) <= 0 || (watched[0].revents & POLLIN) == 0) return;
  char bytes[64];
  while (read(wake_[0], bytes, sizeof bytes) > 0) {
  }
}

void XmlTcpService::Wake() {
  // A full pipe already wakes the loop.
  char byte = 1;
  ssize_t written = write(wake_[1], &byte, 1);
  (void)written;
}

int XmlTcpService::OpenListening() {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) {
    LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeError, 0, "open_comm: socket failed (errno %d)", errno);
    return -1;
  }
  int on = 1;
  if (setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    LogEvent(__FILE__, 2, "system", -1, "VexoXML", LogTypeError, 0, "setsockopt for SO_REUSEADDR returns %d", errno);
  }
  struct sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port_));
  // Start checked the address; listening on every interface instead is never right.
  if (inet_pton(AF_INET, address_.c_str(), &address.sin_addr) != 1) {
    LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeError, 0, "open_comm: \"%.64s\" is no IPv4 address",
             address_.c_str());
    close(listener);
    return -1;
  }
  // The last bind error logged: the same error on every retry gives one line, a different one
  // gives another, and a non-zero value at the end means the recovery is logged too.
  int loggedError = 0;
  while (bind(listener, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    if (error != loggedError) {
      LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeError, 0,
               "XML/TCP service cannot bind %s:%d: %s (bind returns %d); retrying every %d ms", address_.c_str(),
               port_, std::strerror(error), error, kBindRetryMs);
      loggedError = error;
    }
    // Waiting on the pipe instead of sleeping lets Stop end the retries at once.
    WaitForWake(-1, kBindRetryMs);
    if (StopRequested()) {
      close(listener);
      return -1;
    }
  }
  if (loggedError != 0) {
    LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeEvent, 0, "XML/TCP service bound %s:%d", address_.c_str(),
             port_);
  }
  // The listener must not block: AcceptClients calls accept until EAGAIN tells it that the backlog
  // is empty, and a blocking call there would stall reaping, deadlines and Stop.
  if (listen(listener, kListenBacklog) != 0 || fcntl(listener, F_SETFL, O_NONBLOCK) != 0) {
    LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeError, 0, "open_comm: listen failed (errno %d)", errno);
    close(listener);
    return -1;
  }
  // With a configured port of 0 the kernel picks one, so the port really bound is read back.
  socklen_t length = sizeof address;
  if (getsockname(listener, reinterpret_cast<struct sockaddr*>(&address), &length) == 0) {
    listeningPort_ = ntohs(address.sin_port);
  }
  return listener;
}

void XmlTcpService::Admit(int socket, const std::string& peerAddress, int peerPort) {
  int on = 1;
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  Comm::Params params;
  params.socket = socket;
  params.id = nextId_++;
  params.peerAddress = peerAddress;
  params.peerPort = peerPort;
  params.serviceAddress = address_;
  params.servicePort = listeningPort_.load();
  params.destinators = params_.destinators;
  params.input = params_.input;
  params.configuration = params_.configuration;
  params.framePace = params_.framePace;
  params.parses = params_.parses;
  // The callback keeps a plain pointer to this service and writes to its pipe, so both must
  // outlast the connection's threads. Loop therefore releases every connection before it returns,
  // and Stop closes the pipe only after joining it.
  params.onEnded = [this] { Wake(); };
  std::shared_ptr<Comm> comm = std::make_shared<Comm>(params);
  // The new client is no destinator yet: the others and the local consumers hear of it, not itself.
  AnnounceState(params_.device->GetDeviceName());
  params_.destinators->AddConnection(comm);
  // Listed even when its threads could not be made: it is closed then, and reaped like any other.
  const bool started = comm->Start();
  {
    std::lock_guard<std::mutex> guard(connectionsLock_);
    connections_.push_back(comm);
  }
  if (!started) return;
  const LogClientScope client(peerAddress);
  LogEvent(__FILE__, 4, "system", -1, "VexoXML", LogTypeEvent, 850,
           "New VexoXML connection - Client:[%s:%d] Service:[%s:%d]", peerAddress.c_str(), peerPort, address_.c_str(),
           listeningPort_.load());
}

// Accepts until the backlog is empty or a bound stops it; the result tells Loop whether to watch
// the listener and how long to sleep. The bound on the list counts ended connections too: with a
// maximum of 100 and an allowance of 8, the 108th entry makes newcomers wait in held_, although
// fewer than 100 may be live.
XmlTcpService::AcceptPass XmlTcpService::AcceptClients(int listener) {
  for (;;) {
    // Ended connections go before anyone new comes, so a burst never holds more than the ending allowance.
    if (ReapEnded()) withoutRoom_.clear();
    bool held = false;
    {
      std::lock_guard<std::mutex> guard(connectionsLock_);
      held = connections_.size() >= params_.maxConnections + kEndingConnections;
    }
    if (!held && !held_.empty()) {
      // Copied before the erase, which would leave a reference dangling. Those waiting go before
      // any new accept, which keeps the order of arrival.
      const Newcomer newcomer = held_.front();
      held_.erase(held_.begin());
      Take(newcomer);
      continue;
    }
    // While ended connections are reaped, newcomers are still taken from the kernel: those of a host found without
    // room are closed at once, the others wait here (kEndingConnections of them; then in the backlog).
    if (held && held_.size() >= kEndingConnections) return AcceptPass::kHeld;
    if (!accepts_.Left(Env::KernelClock().MonotonicNs())) return AcceptPass::kSpent;
    struct sockaddr_in peer;
    socklen_t length = sizeof peer;
    int client = accept4(listener, reinterpret_cast<struct sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (client < 0) {
      const int error = errno;
      if (error == EINTR || error == ECONNABORTED) continue;
      if (error == EAGAIN || error == EWOULDBLOCK) return AcceptPass::kDrained;
      // Out of descriptors or memory: the waiting client stays in the backlog; the listener is not watched meanwhile,
      // which would wake the loop at once, again and again.
      if (error != acceptErrorLogged_) {
        LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeError, 0, "accept failed: %s (errno %d)",
                 std::strerror(error), error);
        acceptErrorLogged_ = error;
      }
      return AcceptPass::kFailed;
    }
    accepts_.Take(Env::KernelClock().MonotonicNs());
    // A success ends the spell of failures, so the same error is logged again if it comes back
    // later.
    acceptErrorLogged_ = 0;
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    const Newcomer newcomer{client, text, ntohs(peer.sin_port)};
    if (!held) {
      Take(newcomer);
    } else if (!RefusedAtOnce(newcomer)) {
      // held_ owns the socket now, until Take gets it or Loop closes it on the way out.
      held_.push_back(newcomer);
    }
  }
}

// True means that the newcomer's socket is already closed and must not be used again. All verdicts
// share one deadline and are dropped together once it has passed.
bool XmlTcpService::RefusedAtOnce(const Newcomer& newcomer) {
  if (Env::KernelClock().MonotonicNs() >= withoutRoomUntilNs_) withoutRoom_.clear();
  const auto known = withoutRoom_.find(newcomer.address);
  if (known == withoutRoom_.end()) return false;
  LogRefusal(newcomer.address, newcomer.port, known->second);
  close(newcomer.socket);
  return true;
}

// Settles the newcomer's socket either way: it is handed to Admit or closed.
void XmlTcpService::Take(const Newcomer& newcomer) {
  if (ConnectionCount() >= params_.maxConnections) {
    // The hosts found without room lately: their newcomers are closed without judging again (a look at every
    // connection), so that a host connecting again and again costs an accept and a close each. Judged anew once
    // the holdings change (an end, room made) or kJudgedForNs has passed.
    if (RefusedAtOnce(newcomer)) return;
    Held held;
    if (!MakeRoomFor(newcomer.address, newcomer.port, &held)) {
      // Only the first verdict sets the deadline. One added halfway through the period lasts just
      // the remaining half, so none is used for longer than kJudgedForNs.
      if (withoutRoom_.empty()) withoutRoomUntilNs_ = Env::KernelClock().MonotonicNs() + kJudgedForNs;
      withoutRoom_.emplace(newcomer.address, held);
      LogRefusal(newcomer.address, newcomer.port, held);
      close(newcomer.socket);
      return;
    }
    withoutRoom_.clear();
  }
  Admit(newcomer.socket, newcomer.address, newcomer.port);
}

// Removes connections that are closed and whose threads have ended. The list is changed under the
// lock, but the table update and Release come after it, so they do not hold up ConnectionCount.
// True tells the caller that refusal verdicts are out of date.
bool XmlTcpService::ReapEnded() {
  std::vector<std::shared_ptr<Comm>> ended;
  {
    std::lock_guard<std::mutex> guard(connectionsLock_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (!(*it)->IsAlive() && (*it)->ThreadsEnded()) {
        ended.push_back(*it);
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const std::shared_ptr<Comm>& comm : ended) {
    params_.destinators->RemoveConnection(comm->Id());
    comm->Release();
  }
  return !ended.empty();
}

// With a time-out of 5000 ms and the clock at 20 s, oldestNs is 15 s: an unnamed client created at
// 14 s is silent, one created at 16 s is not. A frame still arriving spares the client, as it may
// carry the source.
bool XmlTcpService::Silent(bool named, bool frameUnderWay, int64_t createdNs, int64_t oldestNs) {
  return !named && !frameUnderWay && createdNs <= oldestNs;
}

void XmlTcpService::CloseUnnamedPastDeadline() {
  // Env::Clock goes with CreatedNs here, whereas MakeRoomFor compares CreatedLinkNs with the
  // kernel's clock; the pairs must not be mixed.
  const int64_t oldest = Env::Clock().MonotonicNs() - params_.unnamedTimeoutMs * 1000000LL;
  std::vector<std::shared_ptr<Comm>> silent;
  {
    std::lock_guard<std::mutex> guard(connectionsLock_);
    for (const std::shared_ptr<Comm>& comm : connections_) {
      if (comm->IsAlive() && Silent(comm->Named(), comm->FrameUnderWay(), comm->CreatedNs(), oldest)) silent.push_back(comm);
    }
  }
  for (const std::shared_ptr<Comm>& comm : silent) {
    const LogClientScope client(comm->PeerAddress());
    LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeEvent, 0,
             "Client %s:%d sent no source within %lld ms: connection closed", comm->PeerAddress().c_str(),
             comm->PeerPort(), static_cast<long long>(params_.unnamedTimeoutMs));
    // The connection stays listed until its threads have ended and ReapEnded removes it.
    comm->Close();
  }
}

// Entry i describes live[i]. MakeRoomFor uses the chosen index in both vectors, so no connection
// may be skipped or reordered here.
std::vector<SlotHolder> XmlTcpService::SlotHolders(const std::vector<std::shared_ptr<Comm>>& live,
                                                   VnxInputQueues& input, int64_t settledNs) {
  std::vector<SlotHolder> holders;
  holders.reserve(live.size());
  for (const std::shared_ptr<Comm>& comm : live) {
    const bool idle = comm->HeldBytes() == 0 && !input.Holds(comm->Id());
    // A client still settling counts as named, so that it is not taken for a silent one before it
    // could send its source. With settlingMs 2000 and the clock at 10 s, an unnamed link made at 9
    // s passes as named, one made at 7 s does not.
    const bool named = comm->Named() || comm->CreatedLinkNs() > settledNs;
    holders.push_back(SlotHolder{comm->PeerAddress(), named, idle, comm->CreatedNs()});
  }
  return holders;
}

// For a remembered verdict the counts are those found when the host was judged, not the present
// ones.
void XmlTcpService::LogRefusal(const std::string& peerAddress, int peerPort, const Held& held) {
  const LogClientScope client(peerAddress);
  LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeError, 0,
           "Connection from %s:%d refused: %zu connections already open, %zu of them from %s, and no other "
           "address holds two more",
           peerAddress.c_str(), peerPort, held.live, held.own, peerAddress.c_str());
}

// True when a slot is free or one client was closed to free it; false, with the counts in held,
// when nobody may be closed for this address.
bool XmlTcpService::MakeRoomFor(const std::string& peerAddress, int peerPort, Held* held) {
  std::vector<std::shared_ptr<Comm>> live;
  {
    std::lock_guard<std::mutex> guard(connectionsLock_);
    for (const std::shared_ptr<Comm>& comm : connections_) {
      // Peers that have already gone are closed first, which may free a slot without closing a
      // working client.
      if (comm->IsAlive() && comm->PeerGone()) comm->Close();
      if (comm->IsAlive()) live.push_back(comm);
    }
  }
  if (live.size() < params_.maxConnections) return true;
  const int64_t settled = Env::KernelClock().MonotonicNs() - params_.settlingMs * 1000000LL;
  const std::vector<SlotHolder> holders = SlotHolders(live, *params_.input, settled);
  const size_t chosen = SlotSharing::ChooseRoomMaker(holders, peerAddress);
  if (chosen == SlotSharing::kNone) {
    held->live = live.size();
    held->own = 0;
    for (const SlotHolder& holder : holders) held->own += holder.address == peerAddress ? 1 : 0;
    return false;
  }
  const SlotHolder& holder = holders[chosen];
  size_t itsAddress = 0;
  for (const SlotHolder& other : holders) itsAddress += other.address == holder.address ? 1 : 0;
  const std::shared_ptr<Comm>& comm = live[chosen];
  // The close is what happens to the closed client: its line, whatever the newcomer has spent.
  const LogClientScope client(comm->PeerAddress());
  LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeEvent, 0,
           "Every connection taken: client %s:%d (%s, one of %zu connections from %s) closed to make room for %s:%d",
           comm->PeerAddress().c_str(), comm->PeerPort(),
           !holder.named ? "sent no source" : holder.idle ? "idle" : "busy", itsAddress, holder.address.c_str(),
           peerAddress.c_str(), peerPort);
  comm->Close();
  return true;
}

void XmlTcpService::Loop() {
  LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeEvent, 10, "Starting XML/TCP service at %s:%d",
           address_.c_str(), port_);
  int listener = OpenListening();
  if (listener >= 0) {
    while (!StopRequested()) {
      const AcceptPass pass = AcceptClients(listener);
      CloseUnnamedPastDeadline();
      if (ReapEnded()) withoutRoom_.clear();
      params_.destinators->Prune();
      // While ended connections hold the allowance or accept fails, only a wake (an end, a stop) or the time-out
      // brings the next pass; once the accept budget is spent, the next millisecond.
      WaitForWake(pass == AcceptPass::kDrained ? listener : -1, pass == AcceptPass::kSpent ? 1 : kLoopWakeMs);
    }
  }
  std::vector<std::shared_ptr<Comm>> all;
  {
    std::lock_guard<std::mutex> guard(connectionsLock_);
    all.swap(connections_);
  }
  // All are closed before the first Release, so their threads wind down side by side rather than
  // one connection after another.
  for (const std::shared_ptr<Comm>& comm : all) comm->Close();
  // These sockets never got a Comm, so nothing else would close them.
  for (const Newcomer& newcomer : held_) close(newcomer.socket);
  held_.clear();
  params_.destinators->Clear();
  // Every thread has ended before the wake pipe closes, whoever holds the connection longest.
  for (const std::shared_ptr<Comm>& comm : all) comm->Release();
  all.clear();
  if (listener >= 0) {
    shutdown(listener, SHUT_RDWR);
    close(listener);
  }
  listeningPort_ = 0;
  LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeEvent, 11, "Stopping XML/TCP service");
}

namespace {

std::mutex& ProcessServiceLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}
// Never destroyed, so no destructor stops the service at exit; StopXmlTcpService has to be called
// for that.
std::unique_ptr<XmlTcpService>& ProcessService() {
  static std::unique_ptr<XmlTcpService>* service = new std::unique_ptr<XmlTcpService>();
  return *service;
}

}  // namespace

// A running service keeps its own parameters and the new ones are ignored. One no longer running
// is replaced, and its destructor joins the old thread before the new one starts.
int StartXmlTcpService(const XmlTcpServiceParams& params) {
  std::lock_guard<std::mutex> guard(ProcessServiceLock());
  std::unique_ptr<XmlTcpService>& service = ProcessService();
  if (service && service->IsRunning()) return 0;
  service.reset(new XmlTcpService(params));
  return service->Start();
}

// The lock is held while the thread is joined, so a concurrent start waits until the old listener
// is closed.
void StopXmlTcpService() {
  std::lock_guard<std::mutex> guard(ProcessServiceLock());
  std::unique_ptr<XmlTcpService>& service = ProcessService();
  if (service) service->Stop();
  service.reset();
}
