// Commands that reach the analysis: the exact texts they queue, their answers, and the replies that come back
// through the router from a stand-in analysis (the test itself, routing on its own thread): masks, tuning,
// snapshots and live frames, with their time-outs on the manual clock.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "HttpTestSupport.h"
#include "LogTestSupport.h"
#include "TempRoot.h"
#include "foundation/Base64.h"
#include "foundation/LogEvent.h"
#include "foundation/LogClientScope.h"
#include "foundation/Logger.h"
#include "foundation/ManualTimeSource.h"
#include "http/HttpReplies.h"
#include "messaging/SendVnxMessage.h"

namespace {

const std::string kDest = "00408CABCDEF";
const std::string kHead = "<VNX source=\"HTTP\" dest=\"" + kDest + "\" >";

std::string Post(const std::string& path, const std::string& body) {
  return "POST " + path + " HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class HttpAnalysisCommands : public ::testing::Test {
 protected:
  void SetUp() override { port_ = runner_.Port(); }

  // Waits for the next queued text; empty when none came.
  std::string NextQueued() {
    std::string text;
    WaitFor([&] {
      for (const std::string& queued : device_.TakeQueued()) {
        if (queued.find("<StopLive/>") == std::string::npos) pending_.push_back(queued);
      }
      return !pending_.empty();
    });
    if (pending_.empty()) return std::string();
    text = pending_.front();
    pending_.erase(pending_.begin());
    return text;
  }
  // What the handlers queued so far; the reaper's StopLive, queued whenever the last connection goes, is not theirs.
  std::vector<std::string> QueuedNow() {
    std::vector<std::string> texts = pending_;
    for (const std::string& text : device_.TakeQueued()) texts.push_back(text);
    pending_.clear();
    std::vector<std::string> handlers;
    for (const std::string& text : texts) {
      if (text.find("<StopLive/>") == std::string::npos) handlers.push_back(text);
    }
    return handlers;
  }
  // A client whose request has reached its handler (the request is queued when the text appears).
  int StartRequest(const std::string& request) {
    int fd = ConnectTo(port_);
    SendText(fd, request);
    return fd;
  }

  FakeHttpDevice device_;
  ServiceRunner runner_{&device_};
  int port_ = 0;
  std::vector<std::string> pending_;
};

struct QueuedCase {
  std::string request;
  std::string reply;   // the whole answer
  std::string queued;  // the text handed to the analysis, empty for none
};

TEST_F(HttpAnalysisCommands, CommandsQueueTheirExactTextsAndAnswer) {
  const std::string nothing;
  const QueuedCase cases[] = {
      {"GET /triggerincident?IncType=%22STOP%22&LaneId=2&DurationSec=30 HTTP/1.0\r\n\r\n", ReplyOk,
       kHead + "<TriggerIncident IncType=\"STOP\" LaneId=\"2\" DurationSec=\"30\" /></VNX>"},
      {"GET /triggerincident HTTP/1.0\r\n\r\n", ReplyOk,
       kHead + "<TriggerIncident IncType=\"\" LaneId=\"-1\" DurationSec=\"-1\" /></VNX>"},
      {"GET /triggerincident?IncType=a\"<b&LaneId=1 HTTP/1.0\r\n\r\n", ReplyOk,
       kHead + "<TriggerIncident IncType=\"a&quot;&lt;b\" LaneId=\"1\" DurationSec=\"-1\" /></VNX>"},
      {"GET /triggerincident?LaneId=x HTTP/1.0\r\n\r\n", ReplyNok, nothing},
      {"GET /triggerincident?LaneId=2147483648 HTTP/1.0\r\n\r\n", ReplyNok, nothing},
      {"GET /triggerincident?DurationSec=1e3 HTTP/1.0\r\n\r\n", ReplyNok, nothing},
      {"GET /startuser HTTP/1.0\r\n\r\n", ReplyOk, kHead + "<StartUser/></VNX>"},
      {"GET /stopuser HTTP/1.0\r\n\r\n", ReplyOk, kHead + "<StopUser/></VNX>"},
      {"GET /enduser HTTP/1.0\r\n\r\n", ReplyOk, kHead + "<StopUser/></VNX>"},
      {"GET /reinit HTTP/1.0\r\n\r\n", ReplyOk, kHead + "<ReInit/></VNX>"},
      {"GET /getmask?presetname=nope HTTP/1.0\r\n\r\n", ReplyNok, nothing},
      {"GET /getmask?filename=other.xml HTTP/1.0\r\n\r\n", ReplyNok, nothing},
      {"GET /setmask?presetname=Home HTTP/1.0\r\n\r\n", ReplyUnknown, nothing},
      {Post("/setmask?presetname=Home", "<Mask/>"), ReplyNok, nothing},
      {Post("/setmask?presetname=Home", "<Mask><Lanes>"), ReplyNok, nothing},
      {"POST /setmask?presetname=Home HTTP/1.0\r\n\r\n", ReplyNok, nothing},
      {Post("/setmask?presetname=Nope", "<Mask><Lanes/></Mask>"), ReplyNok, nothing},
      {Post("/setmask?filename=%22mask_1.xml%22", "<Mask><Lanes/></Mask>"), ReplyOk,
       "<VNX source=\"HTTP\" dest=\"" + kDest + "\" filename=\"mask_1.xml\"><Mask><Lanes /></Mask></VNX>"},
      {Post("/settuning", "<Tuning/>"), ReplyNok, nothing},
      {Post("/settuning", "<Tuning><Par a=\"1\"/></Tuning>"), ReplyOk,
       "<VNX source=\"HTTP\" dest=\"" + kDest + "\"><Tuning><Par a=\"1\" /></Tuning></VNX>"},
  };
  for (const QueuedCase& c : cases) {
    EXPECT_EQ(Exchange(port_, c.request), c.reply) << c.request;
    std::vector<std::string> queued = QueuedNow();
    if (c.queued.empty()) {
      EXPECT_TRUE(queued.empty()) << c.request << " queued " << (queued.empty() ? "" : queued[0]);
    } else {
      ASSERT_EQ(queued.size(), 1u) << c.request;
      EXPECT_EQ(queued[0], c.queued) << c.request;
    }
  }
  EXPECT_EQ(device_.configTouches.load(), 2);
}

TEST_F(HttpAnalysisCommands, ABodyLargerThanTheRequestBufferIsReadWhole) {
  std::string pars;
  for (int i = 0; i < 400; ++i) pars += "<Par n=\"" + std::to_string(i) + "\" />";
  const std::string body = "<Tuning>" + pars + "</Tuning>";
  ASSERT_GT(body.size(), 4000u);
  EXPECT_EQ(Exchange(port_, Post("/settuning", body)), ReplyOk);
  std::vector<std::string> queued = QueuedNow();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0], "<VNX source=\"HTTP\" dest=\"" + kDest + "\">" + body + "</VNX>");
  // A body shorter than announced, the client then closing, gives no body.
  int fd = ConnectTo(port_);
  SendText(fd, "POST /settuning HTTP/1.0\r\nContent-Length: 100\r\n\r\n<Tuning>");
  shutdown(fd, SHUT_WR);
  EXPECT_EQ(ReadUntilClose(fd), ReplyNok);
  close(fd);
  EXPECT_TRUE(QueuedNow().empty());
}

TEST_F(HttpAnalysisCommands, WaitingCommandsQueueTheirRequests) {
  const std::pair<std::string, std::string> cases[] = {
      {"GET /getmask HTTP/1.0\r\n\r\n", kHead + "<ReqConfig/></VNX>"},
      {"GET /gettuning HTTP/1.0\r\n\r\n", kHead + "<ReqTuning /></VNX>"},
      {"GET /getsnap HTTP/1.0\r\n\r\n", kHead + "<ReqCurImage quality=\"HIGH\" /></VNX>"},
      {"GET /getsnap?presetname=%22Preset%201%22 HTTP/1.0\r\n\r\n",
       kHead + "<ReqCurImage quality=\"HIGH\" presetname=\"Preset 1\" /></VNX>"},
  };
  for (const auto& c : cases) {
    int fd = StartRequest(c.first);
    EXPECT_EQ(NextQueued(), c.second) << c.first;
    close(fd);
  }
  // Each mask request waits for the one before it; a second client gets its turn once the first left.
  int byFile = StartRequest("GET /getmask?filename=%22mask_2.xml%22 HTTP/1.0\r\n\r\n");
  EXPECT_EQ(NextQueued(), "<VNX source=\"HTTP\" dest=\"" + kDest + "\"><ReqConfig filename=\"mask_2.xml\" /></VNX>");
  close(byFile);
}

TEST_F(HttpAnalysisCommands, OverlappingMaskRequestsEachGetTheirOwnReply) {
  int plain = StartRequest("GET /getmask HTTP/1.0\r\n\r\n");
  ASSERT_EQ(NextQueued(), kHead + "<ReqConfig/></VNX>");
  int named = StartRequest("GET /getmask?presetname=Home HTTP/1.0\r\n\r\n");
  int shared = StartRequest("GET /getmask HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(WaitFor([&] { return runner_.Manager().AnyWaitingForMask(kHead + "<ReqConfig/></VNX>") &&
                                   runner_.Manager().ConnectionCount() == 3; }));
  ASSERT_TRUE(WaitFor([&] {
    int waiting = 0;
    runner_.Manager().ForEachConnection([&](HTTPConnection* c) { waiting += c->IsWaitingForMask() ? 1 : 0; });
    return waiting == 3;
  }));
  EXPECT_TRUE(QueuedNow().empty());  // the named one waits for its turn

  SendVnxMessage("<VNX source=\"A\" dest=\"HTTP\"><Config which=\"current\"><Lanes/></Config></VNX>");
  // The router adds the "Global" child before any consumer sees a "Config" or a "Mask".
  std::string current = "<Config which=\"current\"><Lanes /><Global CameraName=\"\" MaskName=\"\" /></Config>";
  std::string expected = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(current.size()) +
                         "\r\nContent-type: text/plain\r\n\r\n" + current;
  EXPECT_EQ(ReadUntilClose(plain), expected);
  EXPECT_EQ(ReadUntilClose(shared), expected);
  EXPECT_EQ(NextQueued(), "<VNX source=\"HTTP\" dest=\"" + kDest + "\"><ReqConfig presetname=\"Home\" /></VNX>");

  SendVnxMessage("<VNX source=\"A\" dest=\"HTTP\"><Mask which=\"home\"><Lanes/></Mask></VNX>");
  std::string home = "<Mask which=\"home\"><Lanes /><Global CameraName=\"\" MaskName=\"\" /></Mask>";
  EXPECT_EQ(ReadUntilClose(named), "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(home.size()) +
                                       "\r\nContent-type: text/plain\r\n\r\n" + home);
  close(plain);
  close(shared);
  close(named);
}

TEST_F(HttpAnalysisCommands, TuningRepliesReachEveryWaitingClient) {
  int first = StartRequest("GET /gettuning HTTP/1.0\r\n\r\n");
  int second = StartRequest("GET /gettuning HTTP/1.0\r\n\r\n");
  NextQueued();
  NextQueued();
  ASSERT_TRUE(WaitFor([&] {
    int waiting = 0;
    runner_.Manager().ForEachConnection([&](HTTPConnection* c) { waiting += c->IsWaitingForTuning() ? 1 : 0; });
    return waiting == 2;
  }));
  SendVnxMessage("<VNX source=\"A\" dest=\"Other\"><Tuning x=\"0\"/></VNX>");  // someone else's
  SendVnxMessage("<VNX source=\"A\" dest=\"HTTP\"><Tuning x=\"1\"/></VNX>");
  const std::string expected = "HTTP/1.0 200 OK\r\nContent-Length: 16\r\nContent-type: text/plain\r\n\r\n<Tuning x=\"1\" />";
  EXPECT_EQ(ReadUntilClose(first), expected);
  EXPECT_EQ(ReadUntilClose(second), expected);
  close(first);
  close(second);
}

// The real clock, except that reading the wall clock (which only the log records do here) waits until the client
// has its reply or the close, at most two seconds: a record made between claiming a reply for a connection and
// queueing it holds that moment open for longer than the connection's send loop takes to look again.
class ClockHeldUntilAnswered : public TimeSource {
 public:
  explicit ClockHeldUntilAnswered(int client) : client_(client) {}
  int64_t RealtimeNs() override {
    const int64_t until = kernel_.MonotonicNs() + 2000000000LL;
    pollfd p = {client_, POLLIN, 0};
    while (poll(&p, 1, 10) == 0 && kernel_.MonotonicNs() < until) {
    }
    return kernel_.RealtimeNs();
  }
  bool SetRealtimeNs(int64_t) override { return false; }
  int64_t MonotonicNs() override { return kernel_.MonotonicNs(); }
  int WaitUntil(pthread_cond_t* cond, pthread_mutex_t* mutex, int64_t deadlineNs) override {
    return kernel_.WaitUntil(cond, mutex, deadlineNs);
  }

 private:
  TimeSource& kernel_ = Env::KernelClock();
  int client_;
};

// A client that shuts its sending side after the request ("nc -N") still reads the analysis's reply.
TEST_F(HttpAnalysisCommands, ClientsThatHalfCloseGetTheReplyTheyWaitFor) {
  struct Case {
    std::string request;
    std::string answer;
    std::string body;
  };
  const Case cases[] = {
      {"GET /gettuning HTTP/1.0\r\n\r\n", "<VNX source=\"A\" dest=\"HTTP\"><Tuning x=\"1\"/></VNX>",
       "<Tuning x=\"1\" />"},
      {"GET /getmask HTTP/1.0\r\n\r\n",
       "<VNX source=\"A\" dest=\"HTTP\"><Config which=\"current\"><Lanes/></Config></VNX>",
       "<Config which=\"current\"><Lanes /><Global CameraName=\"\" MaskName=\"\" /></Config>"},
  };
  // The send record is made at verbosity 4.
  const int verbosity = Logger::GetInstance()->GetVerbosity();
  Logger::GetInstance()->SetVerbosity(4);
  for (const Case& c : cases) {
    int fd = StartRequest(c.request);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, shutdown(fd, SHUT_WR));
    ASSERT_TRUE(WaitFor([&] {
      int waiting = 0;
      runner_.Manager().ForEachConnection([&](HTTPConnection* connection) {
        waiting += (connection->IsWaitingForTuning() || connection->IsWaitingForMask()) ? 1 : 0;
      });
      return waiting == 1;
    })) << c.request;
    QueuedNow();
    std::string reply;
    {
      ClockHeldUntilAnswered clock(fd);
      ScopedClock held(&clock);
      SendVnxMessage(c.answer.c_str());
      reply = ReadUntilClose(fd);
    }
    close(fd);
    EXPECT_EQ("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(c.body.size()) +
                  "\r\nContent-type: text/plain\r\n\r\n" + c.body,
              reply)
        << c.request;
  }
  Logger::GetInstance()->SetVerbosity(verbosity);
}

// The record of an answer that the routing thread hands a client (a snapshot) is that client's line: left out once
// the client has spent its share, whichever thread writes it (before, each was written for nobody, so a client
// asking "getsnap" again and again wrote a line per image at level 4 beyond its share).
TEST_F(HttpAnalysisCommands, ASnapshotHandedByTheRoutingThreadIsLoggedAsItsClientsLine) {
  LogCapture& capture = ProcessLoggerCapture();
  capture.Clear();
  const int verbosity = Logger::GetInstance()->GetVerbosity();
  Logger::GetInstance()->SetVerbosity(4);
  {
    const ProductLogShares shares;
    int waiting = StartRequest("GET /getsnap HTTP/1.0\r\n\r\n");
    NextQueued();
    ASSERT_TRUE(WaitFor([&] {
      int count = 0;
      runner_.Manager().ForEachConnection([&](HTTPConnection* c) { count += c->IsWaitingForSnapshot() ? 1 : 0; });
      return count == 1;
    }));
    SpendLogShare("127.0.0.1");
    const std::string jpeg("\xff\xd8\x01\x02\x00\xff\xd9", 7);
    SendVnxMessage(("<VNX source=\"A\" dest=\"HTTP\"><CurImage><Image Bits=\"" + Base64Of(jpeg) +
                    "\" Reduction=\"2\"/></CurImage></VNX>").c_str());
    EXPECT_NE(ReadUntilClose(waiting).find(jpeg), std::string::npos);
    close(waiting);
    // Once the program's own line is written, so is every record queued before it.
    LogEvent("HttpAnalysisCommandsTest.cpp", 1, "system", -1, "Own", LogTypeEvent, 0, "%s", "snapshot handed");
    ASSERT_TRUE(WaitFor([&] {
      for (const LogRecord& record : capture.Records()) {
        if (record.freeText == "snapshot handed") return true;
      }
      return false;
    }));
    size_t written = 0;
    for (const LogRecord& record : capture.Records()) {
      written += record.freeText.find("Content:[Content-Type: image/jpeg]") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(written, 0u);
  }
  Logger::GetInstance()->SetVerbosity(verbosity);
}

TEST_F(HttpAnalysisCommands, SnapshotsGoToWaitingClientsOnlyForImagesAskedByHttp) {
  int first = StartRequest("GET /getsnap HTTP/1.0\r\n\r\n");
  int second = StartRequest("GET /getsnap?presetname=Home HTTP/1.0\r\n\r\n");
  NextQueued();
  NextQueued();
  ASSERT_TRUE(WaitFor([&] {
    int waiting = 0;
    runner_.Manager().ForEachConnection([&](HTTPConnection* c) { waiting += c->IsWaitingForSnapshot() ? 1 : 0; });
    return waiting == 2;
  }));
  const std::string jpeg("\xff\xd8\x01\x02\x00\xff\xd9", 7);
  SendVnxMessage(("<VNX source=\"A\" dest=\"ODS\"><CurImage><Image Bits=\"" + Base64Of("other") +
                  "\" Reduction=\"1\"/></CurImage></VNX>").c_str());
  SendVnxMessage("<VNX source=\"A\" dest=\"HTTP\"><CurImage/></VNX>");
  SendVnxMessage("<VNX source=\"A\" dest=\"HTTP\"><CurImage><Image Bits=\"!!!\"/></CurImage></VNX>");
  SendVnxMessage(("<VNX source=\"A\" dest=\"HTTP\"><CurImage><Image Bits=\"" + Base64Of(jpeg) +
                  "\" Reduction=\"2\"/></CurImage></VNX>").c_str());
  const std::string expected =
      "HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 7\r\nReduction: 2\r\n\r\n" + jpeg;
  EXPECT_EQ(ReadUntilClose(first), expected);
  EXPECT_EQ(ReadUntilClose(second), expected);
  close(first);
  close(second);
}

// Clients asking faster than the analysis answers share the request already asked, so the command queue, which
// every client shares, holds one of each kind until an answer comes; then the next client asks again.
TEST_F(HttpAnalysisCommands, SnapshotClientsShareTheRequestAskedUntilItIsAnswered) {
  const std::string plain = kHead + "<ReqCurImage quality=\"HIGH\" /></VNX>";
  const std::string preset = kHead + "<ReqCurImage quality=\"HIGH\" presetname=\"Home\" /></VNX>";
  std::vector<int> fds;
  for (int i = 0; i < 8; ++i) {
    fds.push_back(StartRequest(i % 4 == 3 ? "GET /getsnap?presetname=Home HTTP/1.0\r\n\r\n"
                                          : "GET /getsnap HTTP/1.0\r\n\r\n"));
  }
  ASSERT_TRUE(WaitFor([&] {
    int waiting = 0;
    runner_.Manager().ForEachConnection([&](HTTPConnection* c) { waiting += c->IsWaitingForSnapshot() ? 1 : 0; });
    return waiting == 8;
  }));
  const std::vector<std::string> queued = QueuedNow();
  EXPECT_EQ(std::count(queued.begin(), queued.end(), plain), 1);
  EXPECT_EQ(std::count(queued.begin(), queued.end(), preset), 1);
  EXPECT_EQ(queued.size(), 2u);
  const std::string jpeg("\xff\xd8\x01\xff\xd9", 5);
  SendVnxMessage(("<VNX source=\"A\" dest=\"HTTP\"><CurImage><Image Bits=\"" + Base64Of(jpeg) +
                  "\" Reduction=\"1\"/></CurImage></VNX>").c_str());
  const std::string expected =
      "HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 5\r\nReduction: 1\r\n\r\n" + jpeg;
  for (int fd : fds) {
    EXPECT_EQ(ReadUntilClose(fd), expected);
    close(fd);
  }
  const int next = StartRequest("GET /getsnap HTTP/1.0\r\n\r\n");
  EXPECT_EQ(NextQueued(), plain);
  close(next);
}

// A request its client has no room for in the analysis queue is answered "503" saying so, and leaves nobody
// waiting; another host holding all the shared room keeps none of this client's requests out.
TEST_F(HttpAnalysisCommands, ARequestWithoutRoomIsAnsweredBusyAndLeavesNobodyWaiting) {
  {
    // The test's connections come from 127.0.0.1: that client has spent its room.
    const LogClientScope client("127.0.0.1");
    while (device_.queue.AppendCopy("<VNX/>")) {
    }
  }
  for (const char* request : {"reinit", "getsnap", "getmask", "gettuning"}) {
    EXPECT_EQ(Exchange(port_, std::string("GET /") + request + " HTTP/1.0\r\n\r\n"), ReplyAnalysisBusy) << request;
  }
  device_.TakeQueued();
  // The refused mask request is not outstanding: the next one goes out.
  int fd = StartRequest("GET /getmask HTTP/1.0\r\n\r\n");
  EXPECT_EQ(NextQueued(), kHead + "<ReqConfig/></VNX>");
  close(fd);
  device_.TakeQueued();
  {
    const LogClientScope other("10.9.9.9");
    while (device_.queue.AppendCopy("<VNX/>")) {
    }
  }
  EXPECT_EQ(Exchange(port_, "GET /reinit HTTP/1.0\r\n\r\n"), ReplyOk);
  EXPECT_EQ(Exchange(port_, "GET /startuser HTTP/1.0\r\n\r\n"), ReplyOk);
}

// A mask request waiting behind another is offered, once that one is answered, in its own client's name: on the
// routing thread of another client's answer, it is counted for its asker, and refused for its asker alone, which
// hears "503" at once (before, it was counted for the answered client, or dropped to a "NOK" 10 s later).
TEST_F(HttpAnalysisCommands, AMaskRequestWaitingItsTurnIsOfferedForItsOwnClient) {
  const int first = ConnectFromHost(2, port_);
  SendText(first, "GET /getmask HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(WaitFor([&] { return runner_.Manager().AnyWaitingForMask(kHead + "<ReqConfig/></VNX>"); }));
  const int refused = ConnectFromHost(3, port_);
  SendText(refused, "GET /getmask?presetname=Home HTTP/1.0\r\n\r\n");
  const int turn = ConnectFromHost(4, port_);
  SendText(turn, "GET /getmask?filename=mask_2.xml HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(WaitFor([&] {
    int waiting = 0;
    runner_.Manager().ForEachConnection([&](HTTPConnection* c) { waiting += c->IsWaitingForMask() ? 1 : 0; });
    return waiting == 3;
  }));
  runner_.Hub()->ServicePass();  // both have reached the hub
  std::vector<std::pair<std::string, std::string>> drained;  // text, the client it counts for
  device_.queue.Drain([&](const char* text) { drained.emplace_back(text, LogClientScope::Current()); });
  EXPECT_EQ(drained, (std::vector<std::pair<std::string, std::string>>{{kHead + "<ReqConfig/></VNX>", "127.0.0.2"}}));
  {
    // Meanwhile the second host's other requests take its share.
    const LogClientScope full("127.0.0.3");
    while (device_.queue.AppendCopy("<VNX/>")) {
    }
  }
  {
    // The analysis answers in its asker's scope.
    const LogClientScope asker("127.0.0.2");
    SendVnxMessage("<VNX source=\"A\" dest=\"HTTP\"><Config><Lanes/></Config></VNX>");
  }
  EXPECT_EQ(ReadUntilClose(refused), ReplyAnalysisBusy);
  EXPECT_NE(ReadUntilClose(first).find("<Config"), std::string::npos);
  drained.clear();
  device_.queue.Drain([&](const char* text) {
    if (std::string(text) != "<VNX/>") drained.emplace_back(text, LogClientScope::Current());
  });
  const std::string byFile = "<VNX source=\"HTTP\" dest=\"" + kDest + "\"><ReqConfig filename=\"mask_2.xml\" /></VNX>";
  EXPECT_EQ(drained, (std::vector<std::pair<std::string, std::string>>{{byFile, "127.0.0.4"}}));
  close(first);
  close(refused);
  close(turn);
}

// While a steady reader's list holds its room for what every client is told, a request that starts an incident (told
// to everybody) is refused with a 503 that says why and queues nothing; an alarm's end and other requests go on.
TEST_F(HttpAnalysisCommands, ARequestThatStartsAnIncidentWaitsForTheReadersRoom) {
  const QueuedCase cases[] = {
      {"GET /startuser HTTP/1.0\r\n\r\n", ReplyReadersBusy, ""},
      {"GET /triggerincident?IncType=STOP&LaneId=1&DurationSec=5 HTTP/1.0\r\n\r\n", ReplyReadersBusy, ""},
      {"GET /enduser HTTP/1.0\r\n\r\n", ReplyOk, kHead + "<StopUser/></VNX>"},
      {"GET /reinit HTTP/1.0\r\n\r\n", ReplyOk, kHead + "<ReInit/></VNX>"},
  };
  device_.readersRoom = false;
  for (const QueuedCase& c : cases) {
    EXPECT_EQ(Exchange(port_, c.request), c.reply) << c.request;
    const std::vector<std::string> queued = QueuedNow();
    EXPECT_EQ(queued, c.queued.empty() ? std::vector<std::string>() : std::vector<std::string>{c.queued})
        << c.request;
  }
  device_.readersRoom = true;
  EXPECT_EQ(Exchange(port_, "GET /startuser HTTP/1.0\r\n\r\n"), ReplyOk);
  EXPECT_EQ(QueuedNow(), std::vector<std::string>{kHead + "<StartUser/></VNX>"});
}

TEST_F(HttpAnalysisCommands, PresetCommandsAnswerFromThePresetManager) {
  struct Case {
    std::string request;
    std::string body;
  };
  const Case cases[] = {
      {"GET /getptzpresetlist?includemask=1&includeimage=TRUE HTTP/1.0\r\n\r\n",
       "<PtzPresetList><List><PtzPreset Name=\"Preset 1\" InUse=\"true\" MaskBase64=\"TUFTSw==\" "
       "SnapshotBase64=\"SU1H\" /><PtzPreset Name=\"Home\" InUse=\"false\" MaskBase64=\"TUFTSw==\" "
       "SnapshotBase64=\"SU1H\" /></List></PtzPresetList>"},
      {"GET /getptzpresetlist?includemask=0 HTTP/1.0\r\n\r\n",
       "<PtzPresetList><List><PtzPreset Name=\"Preset 1\" InUse=\"true\" /><PtzPreset Name=\"Home\" "
       "InUse=\"false\" /></List></PtzPresetList>"},
      {"GET /getcurrentpreset HTTP/1.0\r\n\r\n", "<PtzPreset Name=\"Preset 1\" />"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Exchange(port_, c.request), "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(c.body.size()) +
                                              "\r\nContent-type: text/plain\r\n\r\n" + c.body);
  }
}

class HttpAnalysisTimeouts : public ::testing::Test {
 protected:
  ManualTimeSource clock_;
  ScopedClock scoped_{&clock_};
  FakeHttpDevice device_;
  ServiceRunner runner_{&device_};
};

TEST_F(HttpAnalysisTimeouts, UnansweredRequestsGetNokAfterTheirDeadline) {
  int port = runner_.Port();
  std::vector<int> fds;
  for (const char* request : {"GET /getsnap HTTP/1.0\r\n\r\n", "GET /getmask HTTP/1.0\r\n\r\n",
                              "GET /gettuning HTTP/1.0\r\n\r\n", "GET /getmask?presetname=Home HTTP/1.0\r\n\r\n"}) {
    int fd = ConnectTo(port);
    SendText(fd, request);
    fds.push_back(fd);
  }
  ASSERT_TRUE(WaitFor([&] {
    int waiting = 0;
    runner_.Manager().ForEachConnection([&](HTTPConnection* c) {
      waiting += (c->IsWaitingForSnapshot() || c->IsWaitingForMask() || c->IsWaitingForTuning()) ? 1 : 0;
    });
    return waiting == 4;
  }));
  clock_.AdvanceMs(10001);
  for (int fd : fds) {
    EXPECT_EQ(ReadUntilClose(fd), ReplyNok);
    close(fd);
  }
  // The unanswered snapshot request is not counted on any more: the next client asks again.
  device_.TakeQueued();
  int again = ConnectTo(port);
  SendText(again, "GET /getsnap HTTP/1.0\r\n\r\n");
  EXPECT_TRUE(WaitFor([&] {
    bool asked = false;
    for (const std::string& text : device_.TakeQueued()) {
      asked = asked || text.find("<ReqCurImage") != std::string::npos;
    }
    return asked;
  }));
  close(again);
}

}  // namespace
