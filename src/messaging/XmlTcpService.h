// The XML-over-TCP service: listens on the device's address only (never on every interface: an address that does
// not parse starts nothing), accepts clients (at most 128 live ones, shared between peer addresses: at the cap an
// address holding more than another makes room for it; a newcomer no room is made for is closed at once, and the
// service takes clients from the kernel within an AcceptBudget, so that one host's connects never fill its listen
// queue), gives each a Comm, drops clients that never
// name themselves, and reaps each ended connection as soon as its threads report the end (joined, socket closed),
// so that at most maxConnections + 2 * kEndingConnections sockets are ever held (the ending ones, and newcomers held
// meanwhile); the router queues outgoing texts
// straight onto the connections. Start and Stop come from one controlling thread; Stop never hangs, also while bind
// keeps failing or a client has stopped reading.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/AcceptBudget.h"
#include "messaging/Comm.h"
#include "messaging/SlotSharing.h"

class DestinatorTable;
class IVnxConfiguration;
class IVnxDevice;
class ParseAllowance;
class VnxInputQueues;

// Set to 1 by main() at the ordered stop; ends the XML-over-TCP service and the processing loop.
extern std::atomic<int> ServiceStopFlag;

struct XmlTcpServiceParams {
  IVnxDevice* device = nullptr;                // address and name (required)
  IVnxConfiguration* configuration = nullptr;  // "EnableVexoXML", "port", rate window (required)
  DestinatorTable* destinators = nullptr;      // null: DestinatorTable::Global()
  VnxInputQueues* input = nullptr;             // null: VnxInputQueues::Global()
  size_t maxConnections = 128;
  // A connection that has sent no message with a "source" this long after it came is closed.
  int64_t unnamedTimeoutMs = 60000;
  // A connection this young (kernel clock) counts as named when room is made: it has had no time to name itself, so
  // a newcomer of its own host never takes its slot, and a host connecting again and again churns no threads.
  int64_t settlingMs = 1000;
  // What a frame under way is held to (Comm::Params::framePace).
  FramePaceLimits framePace;
  // What the parses of received texts may build at once (Comm::Params::parses); null: the process-wide one.
  ParseAllowance* parses = nullptr;
};

class XmlTcpService {
 public:
  static constexpr int kDefaultPort = 20800;
  static constexpr int kBindRetryMs = 100;
  // Closed connections whose threads are still ending, beyond the live ones; while that many are held the service
  // admits nobody until the ends are reaped: it closes the newcomers of a host lately found without room and holds
  // as many others (a socket each, no thread), further ones wait in the listen backlog.
  static constexpr size_t kEndingConnections = 4;

  explicit XmlTcpService(const XmlTcpServiceParams& params);
  // Stops the service.
  ~XmlTcpService();
  XmlTcpService(const XmlTcpService&) = delete;
  XmlTcpService& operator=(const XmlTcpService&) = delete;

  // With "EnableVexoXML" off: 0 and nothing happens. When the device address is no IPv4 address: logged,
  // EADDRNOTAVAIL, nothing started (the caller tries again later). Otherwise starts the service thread (which binds,
  // retrying every 100 ms) and installs the table as the router's network output; 0 on success, else the thread
  // error.
  int Start();
  // Closes every connection, forgets every destinator, closes the listening socket and joins the thread.
  void Stop();

  // Tells every named client (and the local "State" consumers) that a client has connected: a "State" with the
  // current state, as an announcement (SendVnxAnnouncement), so that one not yet sent to a client is replaced by
  // the newer rather than queued again, and hosts connecting without end never fill a reader's list.
  static void AnnounceState(const std::string& deviceName);

  // Whether a connection made at createdNs (device clock) has sent no "source" in time: named by no frame, and made
  // before oldestNs. A frame under way is held to its own pace instead.
  static bool Silent(bool named, bool frameUnderWay, int64_t createdNs, int64_t oldestNs);
  // What SlotSharing is told of the live connections (in the order they were accepted) when one must make room: each
  // one's address, whether a "source" named it (or a frame read will), or it came after settledNs (kernel clock),
  // whether it is idle (nothing of it in the input, nothing to send to it), when it came.
  static std::vector<SlotHolder> SlotHolders(const std::vector<std::shared_ptr<Comm>>& live, VnxInputQueues& input,
                                             int64_t settledNs);

  bool IsRunning() const { return thread_.joinable(); }
  // The port listened on (the kernel's pick for port 0), 0 until bound.
  int ListeningPort() const { return listeningPort_.load(); }
  // Live connections: a dead one no longer counts, reaped or not.
  size_t ConnectionCount();

 private:
  // What an accept pass ended on: the backlog is empty; ended connections must be reaped first; accept failed for
  // lack of a descriptor or memory (the backlog is left to wait); the accept budget is spent for now.
  enum class AcceptPass { kDrained, kHeld, kFailed, kSpent };
  // What a host held when no room was made for its newcomer.
  struct Held {
    size_t live = 0;
    size_t own = 0;
  };
  // A client taken from the kernel, not yet judged.
  struct Newcomer {
    int socket;
    std::string address;
    int port;
  };
  // Judges a newcomer at the cap (room made, else closed at once) and admits it.
  void Take(const Newcomer& newcomer);
  // Closes a newcomer of a host lately found without room (logged); false for another.
  bool RefusedAtOnce(const Newcomer& newcomer);

  void Loop();
  // Creates, binds (retrying until a stop; a failure logged once with the port and reason, again when the reason
  // changes) and listens; -1 when stopped first.
  int OpenListening();
  AcceptPass AcceptClients(int listener);
  void Admit(int socket, const std::string& peerAddress, int peerPort);
  // Takes every ended connection off the list and the table, joins its threads and closes its socket; whether any.
  bool ReapEnded();
  void CloseUnnamedPastDeadline();
  // With every slot taken: closes connections whose peer has gone, then the one SlotSharing chooses for a newcomer
  // from peerAddress (a connection is idle while nothing of it is in the input queues and nothing waits to be sent
  // to it); whether the newcomer may come (else *held tells what was held).
  bool MakeRoomFor(const std::string& peerAddress, int peerPort, Held* held);
  void LogRefusal(const std::string& peerAddress, int peerPort, const Held& held);
  bool StopRequested() const;
  // Waits for the wake pipe (then empties it) or timeoutMs; also used to sleep between bind attempts.
  void WaitForWake(int listener, int timeoutMs);
  // Any thread: wakes the loop (a stop, a connection's end).
  void Wake();

  XmlTcpServiceParams params_;
  std::string address_;
  int port_ = kDefaultPort;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> listeningPort_{0};
  int wake_[2] = {-1, -1};
  uint64_t nextId_ = 1;
  std::mutex connectionsLock_;
  std::vector<std::shared_ptr<Comm>> connections_;  // GUARDED_BY(connectionsLock_); only the loop changes it
  int acceptErrorLogged_ = 0;  // loop thread only; the errno last logged for a failed accept, 0 after a success
  AcceptBudget accepts_;       // loop thread only
  // Loop thread only: the hosts lately judged without room, with what they held, until withoutRoomUntilNs_ (kernel
  // clock).
  static constexpr int64_t kJudgedForNs = 10000000;
  std::map<std::string, Held> withoutRoom_;
  int64_t withoutRoomUntilNs_ = 0;
  // Loop thread only: newcomers taken while ended connections are reaped, judged in the order they came once they are.
  std::vector<Newcomer> held_;
};

// The process-wide service of main(): StartXmlTcpService returns 0 when it is off or started, the thread error
// otherwise; StopXmlTcpService stops it (nothing when not running). Called from main()'s thread only.
int StartXmlTcpService(const XmlTcpServiceParams& params);
void StopXmlTcpService();
