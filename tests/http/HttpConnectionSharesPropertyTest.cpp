// The HTTP connections' promise to the hosts that share them, on the real manager and service over real sockets
// from 127.0.0.x: random hosts open connections (a request under way, or a head begun), complete them, close them
// and let the kernel's clock run, at a small cap and a short line. After every step: never more than the cap hold a
// slot; every client is taken from the kernel; the connections served, in the order served, and the clients waiting
// are those of a model of the rule (a host holding two more than a newcomer's gives way: its oldest connection
// without a request, else its oldest; else the newcomer's own oldest without a request; else the newcomer waits, and
// freed slots go to the waiting clients in the order they came; each host's first waiter is judged again at every
// step; in a full line a host holding two more places than the newcomer's gives up its newest, else the newcomer is
// refused at once); a client refused holds no more than its share; every client hears what the rule says it does.
#include <gtest/gtest.h>
#include <poll.h>
#include <rapidcheck.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HttpTestSupport.h"
#include "PropertyCheck.h"
#include "TempRoot.h"
#include "foundation/ManualTimeSource.h"
#include "http/HttpReplies.h"

namespace {

constexpr int kCap = 3;
constexpr size_t kLine = 2;
constexpr int64_t kMsNs = 1000000LL;
constexpr int64_t kIdleNs = 1000 * kMsNs;
constexpr int64_t kSlotWaitNs = 4000 * kMsNs;
const char kUnderWay[] = "POST /settimezone HTTP/1.0\r\nContent-Length: 100\r\n\r\n";
const char kHeadBegun[] = "GET /getinfo HTTP/1.0\r\n";
const std::string kInfo =
    "HTTP/1.0 200 OK\r\nContent-Length: 78\r\nContent-type: text/plain\r\n\r\n<Info><TagList><Tag "
    "Name=\"DeviceName\" Value=\"00408CABCDEF\" /></TagList></Info>";

struct Step {
  enum Kind { kOpen, kComplete, kClose, kAdvance };
  Kind kind;
  int host;       // kOpen: 127.0.0.<host>
  bool underWay;  // kOpen: a whole request (its handler waits for its body), else a head begun
  size_t pick;    // kComplete, kClose: which live connection (modulo those that qualify)
  int64_t ms;     // kAdvance
};

std::ostream& operator<<(std::ostream& out, const Step& step) {
  switch (step.kind) {
    case Step::kOpen:
      return out << "open from 127.0.0." << step.host << (step.underWay ? " with a request" : " with a head begun");
    case Step::kComplete:
      return out << "complete the head of live " << step.pick;
    case Step::kClose:
      return out << "close live " << step.pick;
    case Step::kAdvance:
      return out << "advance " << step.ms << " ms";
  }
  return out;
}

rc::Gen<Step> Steps(int hosts) {
  return rc::gen::map(
      rc::gen::tuple(rc::gen::weightedElement<Step::Kind>(
                         {{7, Step::kOpen}, {2, Step::kComplete}, {2, Step::kClose}, {3, Step::kAdvance}}),
                     rc::gen::inRange(2, 2 + hosts), rc::gen::arbitrary<bool>(), rc::gen::inRange<size_t>(0, 8),
                     // The edges: just before and at the idle bound and the wait's end.
                     rc::gen::element<int64_t>(0, 1, 999, 1000, 1500, 3999, 4000, 5000)),
      [](const std::tuple<Step::Kind, int, bool, size_t, int64_t>& t) {
        return Step{std::get<0>(t), std::get<1>(t), std::get<2>(t), std::get<3>(t), std::get<4>(t)};
      });
}

// What the server sends until it closes, or until 3 s pass without a byte: the server has settled before this is
// asked, so a close that does not come is a fault, told at once.
std::string ReadToClose(int fd) {
  std::string data;
  char buffer[4096];
  for (;;) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 3000) <= 0) return data + "<no close>";
    const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) return data;
    data.append(buffer, static_cast<size_t>(n));
  }
}

bool HasData(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

class SharedConnections {
 public:
  SharedConnections() : runner_(&device_, Limits(), kCap) {
    runner_.Manager().SetMaxWaiting(kLine);
    port_ = runner_.Port();
    watcher_ = std::thread([this] {
      while (!done_.load()) {
        const int held = runner_.Manager().ActiveConnections();
        if (held > mostHeld_.load()) mostHeld_ = held;
        std::this_thread::yield();
      }
    });
  }
  ~SharedConnections() {
    done_ = true;
    watcher_.join();
    for (const Client& client : clients_) {
      if (client.fd >= 0) close(client.fd);
    }
  }

  void Apply(const Step& step) {
    switch (step.kind) {
      case Step::kOpen:
        Open(step.host, step.underWay);
        break;
      case Step::kComplete:
        Complete(step.pick);
        break;
      case Step::kClose:
        Close(step.pick);
        break;
      case Step::kAdvance:
        clock_.Advance(step.ms * kMsNs);
        Rejudge();
        break;
    }
    Check();
  }

 private:
  enum class State { kLive, kWaiting, kGone };
  struct Client {
    int fd = -1;
    int host = 0;
    int port = 0;
    bool underWay = false;
    State state = State::kWaiting;
    int64_t servedNs = 0;  // live: when it was served (kernel clock)
    int64_t sinceNs = 0;   // waiting: when it came
    std::string heard;     // gone: what the server told it before its close
  };

  static HTTPConnectionLimits Limits() {
    HTTPConnectionLimits limits;
    limits.idleEvictionNs = kIdleNs;
    limits.slotWaitNs = kSlotWaitNs;
    limits.headerDeadlineNs = 100000LL * 1000 * kMsNs;
    limits.bodyDeadlineNs = 100000LL * 1000 * kMsNs;
    return limits;
  }

  bool WithoutRequest(const Client& client) {
    return !client.underWay && clock_.MonotonicNs() - client.servedNs >= kIdleNs;
  }

  void Serve(size_t index) {
    clients_[index].state = State::kLive;
    clients_[index].servedNs = clock_.MonotonicNs();
    live_.push_back(index);
  }

  void Leave(size_t index, const std::string& heard) {
    live_.erase(std::find(live_.begin(), live_.end(), index));
    clients_[index].state = State::kGone;
    clients_[index].heard = heard;
    expectClose_.push_back(index);
  }

  // A slot freed goes to the client that has waited longest.
  void Free(size_t index, const std::string& heard) {
    Leave(index, heard);
    if (!line_.empty()) {
      Serve(line_.front());
      line_.pop_front();
    }
    Rejudge();
  }

  // The rule, written out plainly: whether room was made for the newcomer (it is then served).
  bool Judge(size_t newcomer) {
    std::map<int, size_t> held;
    std::map<int, size_t> oldest;  // a host's oldest live connection, by its place in the order served
    for (size_t i = 0; i < live_.size(); ++i) {
      const int host = clients_[live_[i]].host;
      if (held[host]++ == 0) oldest[host] = i;
    }
    const int own = clients_[newcomer].host;
    const size_t ownHeld = held.count(own) ? held[own] : 0;
    size_t most = 0;
    for (const auto& entry : held) {
      if (entry.first != own && entry.second >= ownHeld + 2) most = std::max(most, entry.second);
    }
    long chosen = -1;
    if (most > 0) {
      // Of the hosts holding the most, one without a request goes first; else the host whose oldest connection
      // is the newest; within it, its oldest without a request, else its oldest.
      bool anyWithout = false;
      for (size_t i = 0; i < live_.size(); ++i) {
        const Client& c = clients_[live_[i]];
        if (c.host != own && held[c.host] == most && WithoutRequest(c)) anyWithout = true;
      }
      for (size_t i = 0; i < live_.size(); ++i) {
        const Client& c = clients_[live_[i]];
        if (c.host == own || held[c.host] != most || (anyWithout && !WithoutRequest(c))) continue;
        if (chosen < 0) {
          chosen = static_cast<long>(i);
          continue;
        }
        const Client& best = clients_[live_[chosen]];
        if (oldest[c.host] != oldest[best.host]) {
          if (oldest[c.host] > oldest[best.host]) chosen = static_cast<long>(i);
        } else if (WithoutRequest(c) && !WithoutRequest(best)) {
          chosen = static_cast<long>(i);
        }
      }
    } else {
      for (size_t i = 0; i < live_.size() && chosen < 0; ++i) {
        const Client& c = clients_[live_[i]];
        if (c.host == own && WithoutRequest(c)) chosen = static_cast<long>(i);
      }
    }
    if (chosen < 0) return false;
    const size_t leaving = live_[chosen];
    Leave(leaving, clients_[leaving].underWay ? "" : ReplyRequestTimeout);
    Serve(newcomer);
    return true;
  }

  void Refused(size_t index) {
    clients_[index].state = State::kGone;
    clients_[index].heard = ReplyConnectionsBusy;
    expectClose_.push_back(index);
  }

  // How many of the live connections (else of the line's places) each host holds.
  std::map<int, size_t> Held(bool places) {
    std::map<int, size_t> held;
    if (places) {
      for (size_t index : line_) ++held[clients_[index].host];
    } else {
      for (size_t index : live_) ++held[clients_[index].host];
    }
    return held;
  }

  // No other host holds two more than the client's own.
  void HoldsItsShare(size_t index, bool places) {
    std::map<int, size_t> held = Held(places);
    const size_t own = held[clients_[index].host];
    for (const auto& entry : held) {
      if (entry.first != clients_[index].host) RC_ASSERT(entry.second < own + 2);
    }
  }

  void Rejudge() {
    for (;;) {
      // A waiter whose wait is over is judged once more, then refused.
      if (!line_.empty() && clock_.MonotonicNs() - clients_[line_.front()].sinceNs >= kSlotWaitNs) {
        const size_t head = line_.front();
        line_.pop_front();
        if (!Judge(head)) {
          HoldsItsShare(head, false);
          Refused(head);
        }
        continue;
      }
      // Then each host's first waiter, in the order they came: one owed room does not wait behind another host's.
      bool roomMade = false;
      std::vector<int> judged;
      for (auto it = line_.begin(); it != line_.end() && !roomMade; ++it) {
        const int host = clients_[*it].host;
        if (std::find(judged.begin(), judged.end(), host) != judged.end()) continue;
        judged.push_back(host);
        const size_t waiter = *it;
        if (Judge(waiter)) {
          line_.erase(it);
          roomMade = true;
        }
      }
      if (!roomMade) return;
    }
  }

  // A newcomer no room was made for: a place in the line, from a full one the newest place of the host holding the
  // most, two more than the newcomer's (of those holding as many, the one whose newest came last), else a 503 at once.
  void Wait(size_t index) {
    if (line_.size() < kLine) {
      line_.push_back(index);
      return;
    }
    std::map<int, size_t> places = Held(true);
    const size_t own = places[clients_[index].host];
    long giver = -1;
    for (size_t i = line_.size(); i-- > 0;) {
      const int host = clients_[line_[i]].host;
      if (host == clients_[index].host || places[host] < own + 2) continue;
      if (giver < 0 || places[host] > places[clients_[line_[giver]].host]) giver = static_cast<long>(i);
    }
    if (giver < 0) {
      HoldsItsShare(index, true);
      Refused(index);
      return;
    }
    Refused(line_[giver]);
    line_.erase(line_.begin() + giver);
    line_.push_back(index);
  }

  void Open(int host, bool underWay) {
    Client client;
    client.fd = ConnectFromHost(host, port_);
    RC_ASSERT(client.fd >= 0);
    client.host = host;
    client.port = LocalPort(client.fd);
    client.underWay = underWay;
    client.sinceNs = clock_.MonotonicNs();
    RC_ASSERT(SendText(client.fd, underWay ? kUnderWay : kHeadBegun));
    clients_.push_back(client);
    const size_t index = clients_.size() - 1;
    ++opened_;
    if (live_.size() < kCap && line_.empty()) {
      Serve(index);
    } else if (!Judge(index)) {
      Wait(index);
    }
    Rejudge();
  }

  // Which live connection (of those that qualify) a pick names; -1 when none qualifies.
  long Pick(size_t pick, bool headBegunOnly) {
    std::vector<size_t> qualifying;
    for (size_t index : live_) {
      if (!headBegunOnly || !clients_[index].underWay) qualifying.push_back(index);
    }
    return qualifying.empty() ? -1 : static_cast<long>(qualifying[pick % qualifying.size()]);
  }

  void Complete(size_t pick) {
    const long index = Pick(pick, true);
    if (index < 0) return;
    RC_ASSERT(SendText(clients_[index].fd, "\r\n"));
    Free(static_cast<size_t>(index), kInfo);
  }

  void Close(size_t pick) {
    const long index = Pick(pick, false);
    if (index < 0) return;
    close(clients_[index].fd);
    clients_[index].fd = -1;
    Free(static_cast<size_t>(index), "");
  }

  // The ports of the connections served, in the order served, and how many have read a whole request.
  std::vector<int> ServedPorts(int* requests) {
    std::vector<int> ports;
    *requests = 0;
    runner_.Manager().ForEachConnection([&](HTTPConnection* connection) {
      ports.push_back(connection->GetClientPort());
      *requests += connection->HeadComplete() ? 1 : 0;
    });
    return ports;
  }

  void Check() {
    std::vector<int> expected;
    int requests = 0;
    for (size_t index : live_) {
      expected.push_back(clients_[index].port);
      requests += clients_[index].underWay ? 1 : 0;
    }
    HTTPCommManager& manager = runner_.Manager();
    // Settled once the server has also read every request sent: the next step's clock may age a connection whose
    // request is still in its socket.
    int read = 0;
    // A few seconds: the server settles within milliseconds, and a fault is told (and shrunk) without long waits.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    bool settled = false;
    while (!settled && std::chrono::steady_clock::now() < limit) {
      settled = manager.AcceptedConnections() == opened_ && manager.WaitingClients() == line_.size() &&
                ServedPorts(&read) == expected && read == requests &&
                manager.ActiveConnections() == static_cast<int>(live_.size());
      if (!settled) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!settled) {
      std::ostringstream text;
      // Each connection served, marked E when it makes room and H once its request is read.
      text << "served";
      manager.ForEachConnection([&](HTTPConnection* connection) {
        text << " " << connection->GetClientPort() << (connection->Evicted() ? "E" : "")
             << (connection->HeadComplete() ? "H" : "");
      });
      text << " (" << read << " requests read, expected " << requests << ")";
      text << ", expected";
      for (int port : expected) text << " " << port;
      text << "; waiting " << manager.WaitingClients() << ", expected " << line_.size() << "; accepted "
           << manager.AcceptedConnections() << " of " << opened_ << "; slots " << manager.ActiveConnections()
           << "; now " << clock_.MonotonicNs() / kMsNs << " ms; clients:";
      for (const Client& client : clients_) {
        text << " [" << client.port << " 127.0.0." << client.host << (client.underWay ? " request" : " begun")
             << " state " << static_cast<int>(client.state) << " served " << client.servedNs / kMsNs << " came "
             << client.sinceNs / kMsNs << "]";
      }
      RC_FAIL(text.str());
    }
    RC_ASSERT(mostHeld_.load() <= kCap);
    // What the clients the server let go heard; the others heard nothing.
    for (size_t index : expectClose_) {
      Client& client = clients_[index];
      if (client.fd < 0) continue;
      const std::string heard = ReadToClose(client.fd);
      if (heard != client.heard) {
        RC_FAIL("client " + std::to_string(client.port) + " heard \"" + heard + "\", not \"" + client.heard + "\"");
      }
      close(client.fd);
      client.fd = -1;
    }
    expectClose_.clear();
    for (const Client& client : clients_) {
      if (client.fd >= 0 && HasData(client.fd)) {
        RC_FAIL("client " + std::to_string(client.port) + " heard \"" + ReadToClose(client.fd) + "\" unasked");
      }
    }
  }

  ManualTimeSource clock_;
  ScopedKernelClock kernelClock_{&clock_};
  FakeHttpDevice device_;
  ServiceRunner runner_;
  int port_ = 0;
  std::atomic<bool> done_{false};
  std::atomic<int> mostHeld_{0};
  std::thread watcher_;
  std::vector<Client> clients_;
  std::vector<size_t> live_;   // in the order served
  std::deque<size_t> line_;    // in the order they came
  std::vector<size_t> expectClose_;
  uint64_t opened_ = 0;
};

}  // namespace

TEST(HttpConnectionShares, EveryHostKeepsItsShareOfTheConnectionsAndWaitersAreServedInOrder) {
  CheckProperty(40, [] {
    const int hosts = *rc::gen::inRange(1, 5);
    const std::vector<Step> steps = *rc::gen::container<std::vector<Step>>(Steps(hosts));
    SharedConnections connections;
    for (const Step& step : steps) connections.Apply(step);
  });
}


