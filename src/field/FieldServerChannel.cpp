/*
 * Runs a TCP server on two threads. The service thread owns the listening socket, accepts a
 * client, removes dead or idle ones and copies answers to those alive. The processing thread takes
 * the blocks that connections push into input_, calls the handler and puts a non-empty answer into
 * output_, then writes to wakeFd_ so that the service thread sends it without waiting out its poll
 * slice. Both loops end on stop_, and connectionsMutex_ guards the client list because the
 * counters may be read from other threads.
 */
#include "field/FieldServerChannel.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "field/FieldSockets.h"
#include "foundation/Env.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"
#include "messaging/SendVnxMessage.h"

namespace {
constexpr int kBindRetryMs = 100;

void RouteStateMessage(const std::string& source) {
  IXML_Node root("VNX");
  root.SetAttribute("source", source.c_str());
  IXML_Node* state = new IXML_Node("State");
  state->SetAttribute("value", CurrentStateText().c_str());
  root.AddChild(state);
  SendVnxMessage(root.XmlToStringRef());
}
}  // namespace

FieldServerChannel::FieldServerChannel(FieldServerParams params, Handler handler)
    : params_(std::move(params)),
      handler_(std::move(handler)),
      input_(params_.queueCapacity),
      output_(params_.queueCapacity) {}

FieldServerChannel::~FieldServerChannel() { Stop(); }

void FieldServerChannel::Start() {
  // stop_ is true while the channel is not running, so a second Start returns here.
  if (!stop_.load()) return;
  stop_.store(false);
  // Created before the threads, as both of them use it.
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  service_ = std::thread([this] { ServiceLoop(); });
  processor_ = std::thread([this] { ProcessLoop(); });
}

void FieldServerChannel::Stop() {
  if (stop_.exchange(true)) return;
  // The queue wake releases the processing thread and the write to wakeFd_ releases the service
  // thread from its poll. Both are joined before wakeFd_ is closed, since ProcessLoop may still
  // write to it. A handler call in progress is waited for.
  input_.Wake();
  if (wakeFd_ >= 0) {
    uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof(one));
  }
  if (processor_.joinable()) processor_.join();
  if (service_.joinable()) service_.join();
  if (wakeFd_ >= 0) close(wakeFd_);
  wakeFd_ = -1;
  input_.Clear();
  output_.Clear();
}

size_t FieldServerChannel::ConnectionCount() {
  std::lock_guard<std::mutex> lock(connectionsMutex_);
  return connections_.size();
}

size_t FieldServerChannel::DroppedFrames() {
  size_t dropped = input_.Dropped() + output_.Dropped() + connectionDrops_.load();
  std::lock_guard<std::mutex> lock(connectionsMutex_);
  for (auto& connection : connections_) dropped += connection->DroppedFrames();
  return dropped;
}

bool FieldServerChannel::Listen() {
  bool logged = false;
  int port = boundPort_.load() != 0 ? boundPort_.load() : params_.port;
  while (!stop_.load()) {
    int fd = FieldSockets::BoundSocket(SOCK_STREAM, params_.bindAddress, port);
    if (fd >= 0) {
      printf("%s = %d\n", params_.socketLabel.c_str(), fd);
      int listened = listen(fd, 128);
      printf("b=%d l=%d\n", 0, listened);
      // ServiceLoop calls Accept on every turn, whether or not poll reported a client, so accept4
      // must return at once when nobody is waiting.
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      listenFd_ = fd;
      boundPort_.store(FieldSockets::LocalPort(fd));
      return true;
    }
    printf("bind returns %d\n", errno);
    if (!logged) {
      LogEvent(__FILE__, 1, "system", -1, params_.module.c_str(), LogTypeError, 10,
               "Cannot bind %s:%d (errno %d), retrying", params_.bindAddress.c_str(), port, errno);
      logged = true;
    }
    // Polling wakeFd_ instead of sleeping lets the write in Stop cut the retry wait short.
    pollfd wake{wakeFd_, POLLIN, 0};
    poll(&wake, 1, kBindRetryMs);
  }
  return false;
}

void FieldServerChannel::CloseListen() {
  if (listenFd_ < 0) return;
  shutdown(listenFd_, SHUT_RDWR);
  close(listenFd_);
  listenFd_ = -1;
}

void FieldServerChannel::Accept() {
  if (listenFd_ < 0) return;
  sockaddr_in peer;
  socklen_t length = sizeof(peer);
  int fd = accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
  if (fd < 0) return;
  // The address is stored in network byte order, so its bytes read in memory order give the dotted
  // form.
  const unsigned char* a = reinterpret_cast<const unsigned char*>(&peer.sin_addr.s_addr);
  printf("nouvelle connexion : %d from %d.%d.%d.%d:%d\n", fd, a[0], a[1], a[2], a[3], ntohs(peer.sin_port));
  int on = 1;
  // Small answers leave at once instead of being held back by Nagle's algorithm.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  auto connection = std::make_unique<FieldServerConnection>(fd, &input_, params_.queueCapacity);
  // The state message is routed before the connection's threads start, so it precedes the handling
  // of this client's first frame.
  RouteStateMessage(params_.stateSource);
  connection->Start();
  printf("nouvelle connexion %s : (%p)\n", params_.connectionLabel.c_str(), static_cast<void*>(connection.get()));
  {
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    connections_.push_back(std::move(connection));
  }
  // One client at a time: the port listens again once this one is removed.
  CloseListen();
}

void FieldServerChannel::Upkeep() {
  const int64_t now = FieldSockets::LinkNowNs();
  // With 90 seconds the limit is 90000000000 ns: a client silent for exactly that long stays, and
  // one nanosecond more ends it. Bytes that arrive after now was read give a negative difference,
  // which is below the limit.
  const int64_t limit = static_cast<int64_t>(params_.idleTimeoutSec) * 1000000000LL;
  std::vector<std::unique_ptr<FieldServerConnection>> dead;
  {
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      FieldServerConnection& connection = **it;
      if (connection.Alive() && now - connection.LastReceiveNs() > limit) {
        printf("%s\n", params_.timeoutText.c_str());
        connection.Kill();
      }
      if (!connection.Alive()) {
        printf("%s\n", params_.removingText.c_str());
        // Saves the count of a connection about to be destroyed, since DroppedFrames asks just
        // those still in the list.
        connectionDrops_ += connection.DroppedFrames();
        dead.push_back(std::move(*it));
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Joined outside the list mutex: the destructor waits for both threads, then closes the socket.
  if (!dead.empty()) {
    dead.clear();
    // Accept closed the port when it took the client, so it is opened again here. Listen holds the
    // service thread until the bind succeeds or the channel stops.
    if (listenFd_ < 0 && ConnectionCount() == 0) Listen();
  }
}

void FieldServerChannel::Distribute() {
  // The queue is emptied before the clients are looked at, so answers that find no live client are
  // discarded and not kept for the next one.
  std::deque<std::string> frames = output_.TakeAll();
  if (frames.empty()) return;
  std::lock_guard<std::mutex> lock(connectionsMutex_);
  for (const std::string& frame : frames)
    for (auto& connection : connections_)
      if (connection->Alive()) connection->Queue(frame);
}

void FieldServerChannel::ServiceLoop() {
  Listen();
  while (!stop_.load()) {
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}};
    // The second entry counts only while the port is open; while a client is served, just wakeFd_
    // is watched.
    poll(fds, listenFd_ >= 0 ? 2 : 1, FieldSockets::kPollSliceMs);
    if (fds[0].revents & POLLIN) {
      // Reading resets the eventfd counter to zero; without it every later poll would return at
      // once.
      uint64_t count;
      (void)!read(wakeFd_, &count, sizeof(count));
    }
    Accept();
    Upkeep();
    Distribute();
  }
  std::vector<std::unique_ptr<FieldServerConnection>> all;
  {
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    // All connections are told to end first, so their threads wind down together. The destructors
    // then join outside the mutex and do not hold up a caller of ConnectionCount.
    for (auto& connection : connections_) connection->Kill();
    all.swap(connections_);
  }
  all.clear();
  CloseListen();
}

void FieldServerChannel::ProcessLoop() {
  std::string block;
  while (!stop_.load()) {
    if (!input_.PopWait(&block, FieldSockets::kPollSliceMs)) continue;
    std::string answer = handler_(block);
    // An empty answer means that nothing goes out for this block.
    if (answer.empty()) continue;
    output_.Push(std::move(answer));
    uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof(one));
  }
}
