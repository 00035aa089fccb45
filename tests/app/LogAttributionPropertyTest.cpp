// Every line a client causes counts for that client, over the real path from a received text or a notification
// to the written line, on a manual clock: XML-over-TCP hosts (several connections of one host among them) whose
// texts go through the real input queues, processing loop and processors, connections that leave with texts still
// queued, "StartLive" requests carried through the analysis queue to a real analysis instance, and HTTP clients'
// subscriptions whose receivers do not listen. Only the socket's far end is stood in for: a text is queued as the
// connection's receive thread queues it, within its peer's log scope. After every step:
// - the program's own lines are all written;
// - no summary tells of a client that caused nothing (a name every closed connection shares, a receiver's address);
// - of a client's lines of one cause at most two periods' share are written in any span of a period, of all its
//   lines at most two periods' share (a span of a period meets two of the client's periods at most);
// - each live stream is kept exactly as the stated room allows (four a client, 64 in all, places taken from the
//   client holding two more).
// At the end, every line a client caused of the causes counted here is written or told, exactly, for that client.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../messaging/VnxTestSupport.h"
#include "LogTestSupport.h"
#include "PropertyCheck.h"
#include "TempRoot.h"
#include "analysis/host/OEM_SDK.h"
#include "analysis/host/OemSdkContext.h"
#include "analysis/host/OemSdkLive.h"
#include "foundation/LogClientScope.h"
#include "foundation/LogEvent.h"
#include "foundation/ManualTimeSource.h"
#include "foundation/PackagePaths.h"
#include "http/HTTPSubscriber.h"
#include "messaging/Comm.h"

namespace {

constexpr int64_t kSecondNs = 1000000000LL;
constexpr int64_t kPeriodNs = 60 * kSecondNs;
constexpr size_t kPerCause = 20;
constexpr size_t kPerClient = 60;
constexpr int kWidth = 64;
constexpr int kHeight = 48;

void IgnoreMessage(const char*) {}

// The live streams the analysis keeps, as docs/BOUNDS.md states the room: four a client (the program's own are not
// bounded so), 64 in all, and at the bound a client holding two fewer than the one holding the most takes the place
// of that client's stream asked for least recently.
class LiveRoomModel {
 public:
  // Whether client's new stream name is kept; the stream of another that gives way is removed.
  bool Ask(const std::string& client, const std::string& name, int64_t at) {
    for (auto it = streams_.begin(); it != streams_.end(); ++it) {
      if (it->name == name) {
        // Asked again: last in the order of the asks.
        Stream asked = *it;
        asked.at = at;
        streams_.erase(it);
        streams_.push_back(asked);
        return true;
      }
    }
    std::map<std::string, size_t> held;
    for (const Stream& stream : streams_) ++held[stream.client];
    const size_t own = held[client];
    if (!client.empty() && own >= 4) return false;
    if (streams_.size() >= 64) {
      auto most = std::max_element(held.begin(), held.end(),
                                   [](const auto& a, const auto& b) { return a.second < b.second; });
      if (most->second < own + 2) return false;
      // The first of that client's in the order of the asks (those of one frame too).
      streams_.erase(std::find_if(streams_.begin(), streams_.end(),
                                  [&](const Stream& stream) { return stream.client == most->first; }));
    }
    streams_.push_back(Stream{client, name, at});
    return true;
  }
  // Streams not asked again for more than 30 s go.
  void Expire(int64_t now) {
    streams_.erase(std::remove_if(streams_.begin(), streams_.end(),
                                  [now](const Stream& stream) { return now / kSecondNs - stream.at / kSecondNs > 30; }),
                   streams_.end());
  }
  std::multiset<std::string> Names() const {
    std::multiset<std::string> names;
    for (const Stream& stream : streams_) names.insert(stream.name);
    return names;
  }

 private:
  struct Stream {
    std::string client;
    std::string name;
    int64_t at;
  };
  std::vector<Stream> streams_;
};

struct Connection {
  std::string host;
  uint64_t id = 0;
  int peer = -1;
  std::shared_ptr<Comm> comm;
  bool gone = false;
};

class AttributionRig {
 public:
  AttributionRig() : clock_(1765280200LL * kSecondNs), scoped_(&clock_), capture_(ProcessLoggerCapture()) {
    Logger::GetInstance()->SetRepeatLimits(LogRepeatLimits());
    Logger::GetInstance()->SetVerbosity(4);
    SetVnxNetworkOutput(&table_);
    SetUpPackageDirs("curbwarden", "DEV");
    DeviceCommandProcessorParams commandParams;
    commandParams.device = &device_;
    commandParams.configuration = &configuration_;
    commands_ = std::make_unique<DeviceCommandProcessor>(commandParams);
    device_.instance = true;
    CoreMessageProcessorParams processorParams;
    processorParams.device = &device_;
    processorParams.configuration = &configuration_;
    processorParams.analysisQueue = &analysis_;
    processorParams.deviceCommands = commands_.get();
    processor_ = std::make_unique<CoreMessageProcessor>(processorParams);
    VnxProcessingLoopParams loopParams;
    loopParams.processor = processor_.get();
    loopParams.input = &input_;
    loopParams.destinators = &table_;
    loop_ = std::make_unique<VnxProcessingLoop>(loopParams);
    if (OemSdk_Init("DEV", kWidth, kHeight, 1, 10, IgnoreMessage, &instance_) != 0 ||
        OemSdk_SetImageInfo(instance_, Stamp().c_str()) != 0) {
      failure_ = "no analysis instance";
    }
    frame_.assign(static_cast<size_t>(kWidth) * kHeight, 100);
  }
  ~AttributionRig() {
    for (auto& subscriber : subscribers_) subscriber->RequestStop();
    subscribers_.clear();
    loop_.reset();
    table_.Clear();
    for (Connection& connection : connections_) close(connection.peer);
    if (instance_ != nullptr) OemSdk_Free(instance_);
    SetVnxNetworkOutput(nullptr);
    LogRepeatLimits unbounded;
    unbounded.linesPerCause = SIZE_MAX;
    unbounded.linesPerClient = SIZE_MAX;
    Logger::GetInstance()->SetRepeatLimits(unbounded);
    Logger::GetInstance()->SetVerbosity(1);
    // The writer leaves its wait on this case's clock before the clock goes.
    Own("case ends");
  }

  const std::string& Failure() const { return failure_; }
  int64_t Now() { return clock_.MonotonicNs(); }

  size_t Connect(const std::string& host) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return SIZE_MAX;
    Connection connection;
    connection.host = host;
    connection.id = ++lastId_;
    connection.peer = pair[1];
    Comm::Params params;
    params.socket = pair[0];
    params.id = connection.id;
    params.peerAddress = host;
    params.peerPort = static_cast<int>(connection.id);
    params.destinators = &table_;
    params.input = &input_;
    connection.comm = std::make_shared<Comm>(params);
    table_.AddConnection(connection.comm);
    connections_.push_back(std::move(connection));
    return connections_.size() - 1;
  }
  std::vector<Connection>& Connections() { return connections_; }

  // The connection's receive thread queues a text, within its peer's scope.
  bool Receive(size_t index, const std::string& text) {
    Connection& connection = connections_[index];
    const LogClientScope scope(connection.host);
    return input_.Reserve(connection.id, text.size(), [] { return false; }) == VnxInputQueues::Grant::kGranted &&
           input_.PushReserved(VnxInput::kEthernet, connection.id, text, [] { return false; });
  }
  // The connection ends with its texts still queued.
  void Leave(size_t index) {
    Connection& connection = connections_[index];
    connection.gone = true;
    connection.comm->Close();
    table_.RemoveConnection(connection.id);
    input_.EndSender(connection.id);
  }

  // An HTTP client subscribes a receiver that does not listen.
  void Subscribe(const std::string& client, const std::string& receiver, int port) {
    auto subscriber = std::make_unique<HTTPSubscriber>();
    subscriber->ipAddress = receiver;
    subscriber->subscribedBy = client;
    subscriber->port = port;
    subscriber->timeout = 600;
    subscriber->SetQueueLimit(4);
    subscriber->ParseMode();
    if (subscriber->StartThread()) subscribers_.push_back(std::move(subscriber));
  }
  // A notification to every subscription, from a thread of no client (the analysis's incident).
  void Notify() {
    for (auto& subscriber : subscribers_) subscriber->Send("startincident", "<Incident />", nullptr, 2);
  }

  // Runs the processing loop until it rests, the analysis on its requests and a frame.
  void Settle() {
    for (int passes = 0; loop_->RunPass(); ++passes) {
      if (passes == 1000000) {
        failure_ = "the loop never rests";
        return;
      }
    }
    analysis_.Drain([this](const char* text) { OemSdk_PostCommand(instance_, text); });
    OemSdk_ProcessFrame(instance_, frame_.data(), Stamp().c_str(), 0.5f, 0.5f, -1.0f, -1.0f, -1.0f, -1.0f, 0, 0, 0,
                        0);
  }

  void Advance(int64_t ns) { clock_.Advance(ns); }

  // The program's own line; every record queued before it is written once it is.
  bool Own(const std::string& text) {
    LogEvent("LogAttributionPropertyTest.cpp", 1, "system", -1, "Own", LogTypeEvent, 0, "%s", text.c_str());
    for (int waited = 0; waited < 10000; ++waited) {
      for (const LogRecord& record : capture_.Records()) {
        if (record.module == "Own" && record.freeText == text) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  std::vector<LogRecord> Records() { return capture_.Records(); }
  OemSdkContext* Instance() { return instance_; }

 private:
  std::string Stamp() {
    const time_t seconds = static_cast<time_t>(clock_.RealtimeNs() / kSecondNs);
    struct tm fields = {};
    gmtime_r(&seconds, &fields);
    char stamp[96];
    snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d%03d", fields.tm_year + 1900, fields.tm_mon + 1,
             fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec,
             static_cast<int>(clock_.RealtimeNs() / 1000000 % 1000));
    return stamp;
  }

  ManualTimeSource clock_;
  ScopedClock scoped_;
  LogCapture& capture_;
  VnxInputQueues input_;
  DestinatorTable table_;
  FakeVnxDevice device_;
  FakeVnxConfiguration configuration_;
  ImageProcessingCommandQueue analysis_;
  std::unique_ptr<DeviceCommandProcessor> commands_;
  std::unique_ptr<CoreMessageProcessor> processor_;
  std::unique_ptr<VnxProcessingLoop> loop_;
  OemSdkContext* instance_ = nullptr;
  std::vector<unsigned char> frame_;
  std::vector<Connection> connections_;
  std::vector<std::unique_ptr<HTTPSubscriber>> subscribers_;
  uint64_t lastId_ = 0;
  std::string failure_;
};

// Milliseconds of a record's UTC stamp.
int64_t StampMs(const LogRecord& record) {
  struct tm parts = {};
  int ms = 0;
  sscanf(record.utcTime.c_str(), "%d/%d/%d %d:%d:%d.%d", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
         &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &ms);
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  return static_cast<int64_t>(timegm(&parts)) * 1000 + ms;
}

// What a line of a client counts under, near enough: its source and its text without the values it names (what
// brackets hold, addresses, numbers, a refusal's reason), so that two lines of one source that differ only after a
// value stay apart.
std::string CauseOf(const LogRecord& record) {
  std::string text = record.freeText;
  const size_t reason = text.find("refused:");
  if (reason != std::string::npos) text.erase(reason + 8);
  std::string shape;
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '[') {
      const size_t close = text.find(']', at);
      if (close == std::string::npos) break;
      shape += "[]";
      at = close;
    } else if (text.compare(at, 7, "http://") == 0) {
      shape += "url";
      at = std::min(text.find(' ', at), text.size()) - 1;
    } else if (!isdigit(static_cast<unsigned char>(text[at]))) {
      shape += text[at];
    }
  }
  return record.sourceFile + "|" + shape;
}

// The most of the stamps (sorted) in any span of a period.
size_t MostInASpan(std::vector<int64_t> stamps) {
  std::sort(stamps.begin(), stamps.end());
  size_t most = 0;
  for (size_t first = 0, last = 0; last < stamps.size(); ++last) {
    while (stamps[last] - stamps[first] >= kPeriodNs / 1000000) ++first;
    most = std::max(most, last - first + 1);
  }
  return most;
}

}  // namespace

TEST(LogAttributionProperty, EveryLineAClientCausesIsWrittenOrToldForItAndNoneBeyondItsShare) {
  CheckProperty(25, [] {
    TempRoot root;
    LogCapture& capture = ProcessLoggerCapture();
    capture.Clear();
    AttributionRig rig;
    RC_ASSERT(rig.Failure().empty());
    // Hosts, each with one to three connections; enough of them, at times, to fill the live streams' room.
    const int hosts = *rc::gen::weightedOneOf<int>({{3, rc::gen::inRange(1, 5)}, {2, rc::gen::inRange(16, 19)}});
    std::map<std::string, std::vector<size_t>> byHost;
    for (int h = 0; h < hosts; ++h) {
      const std::string host = "10.0." + std::to_string(h / 250) + "." + std::to_string(h % 250 + 1);
      const int many = *rc::gen::inRange(1, 4);
      for (int c = 0; c < many; ++c) byHost[host].push_back(rig.Connect(host));
    }
    std::vector<std::string> hostNames;
    for (const auto& entry : byHost) hostNames.push_back(entry.first);
    // HTTP clients and the receivers they name.
    std::map<std::string, std::string> subscribedBy;  // receiver -> client
    const int httpClients = *rc::gen::inRange(1, 3);
    const int deadPort = 9;  // discard: nothing listens on loopback
    for (int c = 0; c < httpClients; ++c) {
      const std::string client = "10.0.9." + std::to_string(c + 1);
      const int receivers = *rc::gen::inRange(2, 9);
      for (int r = 0; r < receivers; ++r) {
        const std::string receiver = "127.0.1." + std::to_string(c * 10 + r + 1);
        subscribedBy[receiver] = client;
        rig.Subscribe(client, receiver, deadPort);
      }
    }
    // Which client a written line is of: its text names a marker of the client's.
    const auto clientOf = [&](const std::string& text) -> std::string {
      const size_t marker = text.find("m-");
      if (marker != std::string::npos) {
        const size_t end = text.find_first_of("]-", marker + 2);
        return text.substr(marker + 2, end - marker - 2);
      }
      for (const auto& entry : subscribedBy) {
        if (text.find("http://" + entry.first + ":") != std::string::npos) return entry.second;
      }
      return std::string();
    };

    LiveRoomModel live;
    std::map<std::string, uint64_t> refused;  // "SetLocalTime" refusals caused, by host
    std::map<std::string, uint64_t> asked;    // "StartLive" run by the analysis, by host
    int owns = 0;
    int names = 0;
    const auto check = [&] {
      RC_ASSERT(rig.Failure().empty());
      RC_ASSERT(rig.Own("own " + std::to_string(++owns)));
      std::map<std::string, std::map<std::string, std::vector<int64_t>>> written;  // client, cause
      int ownSeen = 0;
      for (const LogRecord& record : rig.Records()) {
        if (record.module == "Own") {
          ++ownSeen;
        } else if (record.event.name == Logger::kLinesLeftOut) {
          const size_t of = record.freeText.find(" lines of ");
          const std::string client = record.freeText.substr(of + 10, record.freeText.find(" left out in ") - of - 10);
          const bool known = byHost.count(client) > 0 || client.rfind("10.0.9.", 0) == 0;
          if (!known) RC_FAIL("a summary tells of " + client + ": " + record.freeText);
        } else {
          const std::string client = clientOf(record.freeText);
          if (!client.empty()) written[client][CauseOf(record)].push_back(StampMs(record));
        }
      }
      RC_ASSERT(ownSeen == owns);
      for (const auto& client : written) {
        std::vector<int64_t> all;
        for (const auto& cause : client.second) {
          if (MostInASpan(cause.second) > 2 * kPerCause) RC_FAIL(client.first + " wrote beyond its share of a cause");
          all.insert(all.end(), cause.second.begin(), cause.second.end());
        }
        if (MostInASpan(all) > 2 * kPerClient) RC_FAIL(client.first + " wrote beyond its share");
      }
      live.Expire(rig.Now());
      std::multiset<std::string> kept;
      for (const ActiveLive& stream : rig.Instance()->lives) kept.insert(stream.name);
      RC_ASSERT(kept == live.Names());
    };

    const int steps = *rc::gen::inRange(1, 40);
    for (int step = 0; step < steps; ++step) {
      const int action = *rc::gen::inRange(0, 13);
      const std::string host = *rc::gen::elementOf(hostNames);
      const std::vector<size_t>& own = byHost[host];
      std::vector<size_t> open;
      for (size_t index : own) {
        if (!rig.Connections()[index].gone) open.push_back(index);
      }
      if (action < 4 && !open.empty()) {
        // Refused "SetLocalTime", in one message, around a cause's share; the connection may leave at once.
        const size_t index = *rc::gen::elementOf(open);
        const int count = *rc::gen::element(1, 19, 20, 21, 25, 45);
        std::string text = "<VNX source=\"s" + std::to_string(index) + "\" dest=\"DEV\">";
        for (int i = 0; i < count; ++i) text += "<SetLocalTime value=\"m-" + host + "-" + std::to_string(i) + "\" />";
        RC_ASSERT(rig.Receive(index, text + "</VNX>"));
        refused[host] += static_cast<uint64_t>(count);
        if (*rc::gen::arbitrary<bool>()) rig.Leave(index);
      } else if (action < 7 && !open.empty()) {
        // "StartLive" of a name it keeps or new ones, each a text of its own, handed to the analysis.
        const size_t index = *rc::gen::elementOf(open);
        const int count = *rc::gen::element(1, 3, 5, 45);
        const bool fresh = *rc::gen::arbitrary<bool>();
        for (int i = 0; i < count; ++i) {
          const std::string name = "m-" + host + "-" + (fresh ? std::to_string(++names) : std::string("one"));
          RC_ASSERT(rig.Receive(index, "<VNX source=\"" + name + "\" dest=\"DEV\"><StartLive /></VNX>"));
          rig.Settle();
          live.Ask(host, name, rig.Now());
          ++asked[host];
        }
      } else if (action < 8) {
        // Every host asks new streams, around its room (the room in all's edge).
        const int each = *rc::gen::element(1, 4, 5);
        for (int round = 0; round < each; ++round) {
          for (const std::string& other : hostNames) {
            for (size_t index : byHost[other]) {
              if (rig.Connections()[index].gone) continue;
              const std::string name = "m-" + other + "-" + std::to_string(++names);
              RC_ASSERT(rig.Receive(index, "<VNX source=\"" + name + "\" dest=\"DEV\"><StartLive /></VNX>"));
              rig.Settle();
              live.Ask(other, name, rig.Now());
              ++asked[other];
              break;
            }
          }
        }
      } else if (action < 10) {
        // Notifications to every subscription, around a cause's share of each receiver.
        const int count = *rc::gen::element(1, 19, 21, 25, 45);
        for (int i = 0; i < count; ++i) rig.Notify();
      } else {
        // On by a while, to a period's end or a nanosecond either side.
        const std::vector<int64_t> advances = {kSecondNs,      10 * kSecondNs, 31 * kSecondNs,
                                            kPeriodNs - 1, kPeriodNs,      kPeriodNs + 1};
        rig.Advance(*rc::gen::elementOf(advances));
      }
      rig.Settle();
      check();
    }
    // Every period ends: what each host caused of the causes counted here is written or told, for it.
    rig.Advance(kPeriodNs + kSecondNs);
    rig.Settle();
    RC_ASSERT(rig.Own("end"));
    std::map<std::string, uint64_t> refusedSeen;
    std::map<std::string, uint64_t> askedSeen;
    const std::string refusal = "\"SetLocalTime refused - Time:[%.64s]\"";
    for (const LogRecord& record : rig.Records()) {
      const std::string& text = record.freeText;
      if (record.event.name == Logger::kLinesLeftOut) {
        const size_t of = text.find(" lines of ");
        const std::string client = text.substr(of + 10, text.find(" left out in ") - of - 10);
        for (size_t at = text.find(" of \""); at != std::string::npos; at = text.find(" of \"", at + 1)) {
          const size_t start = text.rfind(' ', at - 1) + 1;
          const uint64_t n = std::strtoull(text.c_str() + start, nullptr, 10);
          if (text.compare(at + 4, refusal.size(), refusal) == 0) refusedSeen[client] += n;
          if (text.compare(at + 4, 18, "\"STARTLIVE Source=") == 0) askedSeen[client] += n;
        }
      } else if (text.rfind("SetLocalTime refused - Time:[m-", 0) == 0) {
        ++refusedSeen[clientOf(text)];
      } else if (text.rfind("STARTLIVE Source=[m-", 0) == 0) {
        ++askedSeen[clientOf(text)];
      }
    }
    for (const auto& entry : refused) RC_ASSERT(refusedSeen[entry.first] == entry.second);
    for (const auto& entry : asked) RC_ASSERT(askedSeen[entry.first] == entry.second);
  });
}
