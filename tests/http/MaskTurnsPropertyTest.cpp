// The hub's mask requests that wait their turn, checked over random steps on the real hub, client manager and
// service over real sockets from 127.0.0.x, with a small analysis queue: hosts ask for masks of four kinds
// ("getmask"), hosts fill their share of the queue, and frames drain it and answer each mask request in its
// asker's scope, as the analysis does (its answer is routed there, so the next request is offered on that thread),
// some hosts filling their share again meanwhile, as the processing loop does once a drain has made room.
// Checked after every step: a mask request handed to the analysis is counted for a client with a connection
// waiting for it; a connection that stops waiting without its mask was refused for its own client, which holds at
// least its allowance of the queue; while connections wait, a mask request is with the analysis; at the end,
// frames answer every connection: its mask or "503" at once, never left waiting for the reply deadline.
// RC_PARAMS="max_success=N" runs more cases.
#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "HttpTestSupport.h"
#include "PropertyCheck.h"
#include "TempRoot.h"
#include "foundation/LogClientScope.h"
#include "foundation/ManualTimeSource.h"
#include "http/HttpReplies.h"
#include "messaging/SendVnxMessage.h"

namespace {

constexpr int kHosts = 4;
const char* const kAsks[] = {"GET /getmask HTTP/1.0\r\n\r\n", "GET /getmask?presetname=Home HTTP/1.0\r\n\r\n",
                             "GET /getmask?presetname=Preset%201 HTTP/1.0\r\n\r\n",
                             "GET /getmask?filename=mask_2.xml HTTP/1.0\r\n\r\n"};
const char kAnswer[] = "<VNX source=\"00408CABCDEF\" dest=\"HTTP\"><Config><Lanes/></Config></VNX>";

std::string HostAddress(int host) { return "127.0.0." + std::to_string(host + 2); }

// One text a client may always hold, and a shared room of four: a few texts make a host hold its share.
AnalysisQueueLimits Limits() {
  AnalysisQueueLimits limits;
  limits.allowanceTexts = 1;
  limits.sharedTexts = 4;
  return limits;
}

struct Step {
  enum Kind { kAsk, kFill, kFrame };
  Kind kind;
  int host;
  int ask;
  int refills;  // kFrame: the hosts (a bit each) that fill their share between the drain and the answer
};

std::ostream& operator<<(std::ostream& out, const Step& step) {
  static const char* const kKinds[] = {"ask", "fill", "frame"};
  out << kKinds[step.kind];
  if (step.kind == Step::kFrame) return out << " refilled by hosts " << step.refills;
  out << " " << HostAddress(step.host);
  return step.kind == Step::kAsk ? out << " mask " << step.ask : out;
}

rc::Gen<Step> Steps() {
  return rc::gen::map(rc::gen::tuple(rc::gen::weightedElement<Step::Kind>(
                                         {{6, Step::kAsk}, {2, Step::kFill}, {4, Step::kFrame}}),
                                     rc::gen::inRange(0, kHosts), rc::gen::inRange(0, 4),
                                     rc::gen::inRange(0, 1 << kHosts)),
                      [](const std::tuple<Step::Kind, int, int, int>& t) {
                        return Step{std::get<0>(t), std::get<1>(t), std::get<2>(t), std::get<3>(t)};
                      });
}

class SmallQueueDevice : public FakeHttpDevice {
 public:
  explicit SmallQueueDevice(TimeSource* clock) : small_(Limits(), clock) {}
  ImageProcessingCommandQueue& GetCommandQueue() override { return small_; }

 private:
  ImageProcessingCommandQueue small_;
};

class Hub {
 public:
  Hub() : port_(runner_.Port()) {
    RC_ASSERT(port_ != 0);
    RC_ASSERT(WaitFor([&] { return runner_.Hub() != nullptr; }));
  }
  ~Hub() {
    for (const Asked& asked : asked_) close(asked.fd);
  }

  void Apply(const Step& step) {
    switch (step.kind) {
      case Step::kAsk:
        Ask(step.host, step.ask);
        break;
      case Step::kFill:
        Fill(step.host);
        break;
      case Step::kFrame:
        Frame(step.refills);
        break;
    }
  }

  // Frames until no connection waits; every connection then has its mask or "503".
  void Finish() {
    for (int frame = 0; frame < 2 * kHosts * 4 + 2 && !Waiting().empty(); ++frame) Frame(0);
    RC_ASSERT(Waiting().empty());
    const std::string answered = "HTTP/1.0 200 OK\r\n";
    for (const Asked& asked : asked_) {
      const std::string reply = ReadUntilClose(asked.fd);
      const bool busy = reply == ReplyAnalysisBusy;
      RC_ASSERT(busy || (reply.compare(0, answered.size(), answered) == 0 &&
                         reply.find("\r\n\r\n<Config") != std::string::npos));
    }
  }

 private:
  struct Asked {
    int fd;
    int port;
    int host;
  };
  // A waiting connection: its client, the request it waits for.
  using Waiter = std::pair<std::string, std::string>;

  ImageProcessingCommandQueue& Queue() { return device_.GetCommandQueue(); }

  // The connections waiting for a mask, by their client's port.
  std::map<int, Waiter> Waiting() {
    std::map<int, Waiter> waiting;
    runner_.Manager().ForEachConnection([&](HTTPConnection* connection) {
      const std::string request = connection->GetMaskRequest();
      if (!request.empty()) waiting[connection->GetClientPort()] = {connection->GetClientIp(), request};
    });
    return waiting;
  }

  bool HoldsItsAllowance(const std::string& client) {
    return Queue().Clients()[client].texts >= Limits().allowanceTexts;
  }

  void Ask(int host, int ask) {
    const int fd = ConnectFromHost(host + 2, port_);
    RC_ASSERT(fd >= 0);
    const int port = LocalPort(fd);
    asked_.push_back(Asked{fd, port, host});
    RC_ASSERT(SendText(fd, kAsks[ask]));
    // The request has reached the hub once its connection waits or its answer came.
    RC_ASSERT(WaitFor([&] {
      struct pollfd readable = {fd, POLLIN, 0};
      return Waiting().count(port) != 0 || poll(&readable, 1, 0) == 1;
    }));
    // The hub has done with it once its mask lock is free again.
    runner_.Hub()->ServicePass();
    if (Waiting().count(port) == 0) {
      // Refused at once: its own client holds its share.
      RC_ASSERT(HoldsItsAllowance(HostAddress(host)));
    }
  }

  void Fill(int host) {
    const LogClientScope client(HostAddress(host));
    while (Queue().AppendCopy("<VNX/>")) {
    }
  }

  void Frame(int refills) {
    const std::map<int, Waiter> before = Waiting();
    std::vector<std::pair<std::string, std::string>> drained;  // text, the client it counts for
    Queue().Drain([&](const char* text) { drained.emplace_back(text, LogClientScope::Current()); });
    for (int host = 0; host < kHosts; ++host) {
      if ((refills & (1 << host)) != 0) Fill(host);
    }
    bool mask = false;
    for (const auto& entry : drained) {
      if (entry.first.find("<ReqConfig") == std::string::npos) continue;
      mask = true;
      // Counted for a client that waits for it.
      bool asker = false;
      for (const auto& waiter : before) asker = asker || waiter.second == Waiter{entry.second, entry.first};
      RC_ASSERT(asker);
    }
    // Connections wait only behind a request with the analysis.
    if (!before.empty()) RC_ASSERT(mask);
    for (const auto& entry : drained) {
      if (entry.first.find("<ReqConfig") == std::string::npos) continue;
      std::map<int, Waiter> waiting = Waiting();
      {
        const LogClientScope client(entry.second);
        SendVnxMessage(kAnswer);
      }
      const std::map<int, Waiter> after = Waiting();
      for (const auto& was : waiting) {
        if (after.count(was.first) != 0 || was.second.second == entry.first) continue;
        // Stopped waiting without its mask: refused for its own client.
        RC_ASSERT(HoldsItsAllowance(was.second.first));
      }
    }
    Queue().AnswersHanded();
  }

  ManualTimeSource clock_;
  ScopedClock scoped_{&clock_};
  SmallQueueDevice device_{&clock_};
  ServiceRunner runner_{&device_};
  int port_;
  std::vector<Asked> asked_;
};

}  // namespace

TEST(MaskTurnsProperty, AWaitingMaskIsOfferedForItsOwnClientAndARefusalIsAnsweredAtOnce) {
  CheckProperty(60, [] {
    const std::vector<Step> steps = *rc::gen::container<std::vector<Step>>(Steps());
    Hub hub;
    for (const Step& step : steps) hub.Apply(step);
    hub.Finish();
  });
}
