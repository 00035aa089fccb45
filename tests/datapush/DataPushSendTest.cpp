// Sending buffered records to a real endpoint on 127.0.0.1: what is delivered, the requests as the endpoint saw
// them, retries and communication-loss records during an outage, HTTPS verification, and stops that end waits
// and transfers at once. Incident capture feeds the buffer as the router would.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "LogTestSupport.h"
#include "DataPushTestSupport.h"
#include "PushEndpointSupport.h"
#include "ScriptedAnswerPeer.h"
#include "TempRoot.h"
#include "core/ImageProcessingCommandQueue.h"
#include "datapush/CurlHTTPS.h"
#include "datapush/DataPushMngr.h"
#include "datapush/DataPushRecords.h"
#include "datapush/HTTPClient.h"
#include "datapush/PayloadBuilders.h"
#include "foundation/FileOps.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogClientScope.h"
#include "foundation/ManualTimeSource.h"
#include "foundation/PackagePaths.h"

namespace {

LogCapture& Logs() {
  static LogCapture* capture = [] {
    LogCapture* c = new LogCapture();  // the process-wide logger keeps it to the end
    Logger::GetInstance()->AddDestination(c);
    Logger::GetInstance()->SetVerbosity(4);
    return c;
  }();
  return *capture;
}

std::vector<LogRecord> Codes(int code) {
  std::vector<LogRecord> found;
  for (const LogRecord& r : Logs().WaitFor(0, "DataPush")) {
    if (r.event.code == code) found.push_back(r);
  }
  return found;
}

IXML_Node* IncidentElement(const char* event, int lane, const char* type = "STOP_F") {
  IXML_Node* e = CreateXMLNode("Incident", nullptr);
  e->SetAttribute("type", type);
  e->SetAttribute("Event", event);
  e->SetAttribute("LaneId", lane);
  e->SetAttribute("x", 120);
  e->SetAttribute("y", 80);
  e->SetAttribute("pos", "12.5");
  e->SetAttribute("timestampEvt", "20260312080102003");
  e->SetAttribute("timestampStart", "20260312080100000");
  e->SetAttribute("timestampEnd", "20260312080200000");
  e->SetAttribute("PtzPreset", "Gate");
  return e;
}

class DataPushSend : public ::testing::Test {
 protected:
  void SetUp() override {
    Logs().Clear();
    PrepareManager(&manager_, &queue_, 2);
    log_ = root_.Path() + "/requests.jsonl";
  }

  DataPushChannelSettings Channel(int port, int protocol = 1) {
    DataPushChannelSettings s = IncidentChannel(port, protocol);
    s.dataset = "north/gate";
    s.key = "k&y=1";
    s.retryDelaySec = 300;
    return s;
  }

  DataPushChannel* Start(const DataPushChannelSettings& s) {
    manager_.SetChannelSettings(1, s);
    manager_.StartChannels(root_.Path() + "/DataPush");
    return manager_.GetChannel(1);
  }

  void Capture(const char* event = "begin", int lane = 1, const char* type = "STOP_F") {
    IXML_Node* e = IncidentElement(event, lane, type);
    manager_.OnIncident(e);
    DeleteXMLNode(e);
  }

  struct Delivery {
    const char* command;  // told to the endpoint before the record is sent
    PushOutcome outcome;
  };
  // One fresh record per case, sent in one run: it leaves the buffer unless the attempt may pass later. afterRun
  // sees the case and the requests made so far; a record still kept is then dropped, and the endpoint answers at
  // once again.
  void SendOneRecordPerCase(DataPushChannel* channel, PushEndpoint* endpoint, const std::vector<Delivery>& cases,
                            const std::function<void(const Delivery&, size_t)>& afterRun) {
    for (const Delivery& c : cases) {
      SCOPED_TRACE(c.command);
      const size_t before = endpoint->Requests().size();
      endpoint->Tell(c.command);
      Capture();
      ASSERT_EQ(channel->Buffer().Count(), 1u);
      channel->SendRecords();
      ASSERT_TRUE(endpoint->WaitForRequests(before + 1));
      EXPECT_EQ(channel->Buffer().Count(), c.outcome == PushOutcome::kRetry ? 1u : 0u);
      afterRun(c, before + 1);
      RecordTime kept;
      if (channel->Buffer().GetOldest(&kept)) channel->Buffer().RemoveRecord(kept);
      endpoint->Tell("wait 0");
    }
  }

  // Three records sent in one run to an endpoint that refuses the first one for good: it goes once and leaves,
  // and the other two follow in order, whether the buffer is locked or not.
  void ARefusedRecordLeavesAndTheNextOnesGo(int protocol) {
    PushEndpoint endpoint(log_);
    for (bool locked : {false, true}) {
      SCOPED_TRACE(locked ? "locked" : "unlocked");
      const size_t before = endpoint.Requests().size();
      DataPushChannelSettings s = Channel(endpoint.Port(), protocol);
      s.lock = locked;
      s.nbOfRetry = 2;
      DataPushChannel* channel = Start(s);
      ASSERT_TRUE(channel->IsRunning());
      const int64_t refused = channel->Buffer().Counters().refusedByEndpoint;
      endpoint.Tell("refuse 413 1");
      for (int lane : {1, 2, 3}) Capture("begin", lane);
      channel->SendRecords();
      EXPECT_EQ(channel->Buffer().Count(), 0u);
      EXPECT_EQ(channel->Buffer().Counters().refusedByEndpoint, refused + 1);
      const std::vector<std::string> requests = endpoint.Requests();
      ASSERT_EQ(requests.size(), before + 3);
      for (int lane : {1, 2, 3}) {
        const std::string laneText = protocol == 3 ? "<LaneId>" + std::to_string(lane) + "</LaneId>"
                                                   : "\\\"LaneId\\\": " + std::to_string(lane) + ",";
        EXPECT_NE(requests[before + static_cast<size_t>(lane) - 1].find(laneText), std::string::npos)
            << requests[before + static_cast<size_t>(lane) - 1];
      }
      endpoint.Tell("refuse off");
      manager_.StopChannels();
    }
    // The refusal names its status; it is no loss of communication.
    const std::string port = std::to_string(endpoint.Port());
    ASSERT_TRUE(WaitFor([] { return Codes(12000).size() == 2; }));
    for (const LogRecord& r : Codes(12000)) {
      EXPECT_EQ(r.freeText.find("Hostname=127.0.0.1 Port=" + port + " Protocol=" +
                                (protocol == 3 ? "VexoHTTP" : "VNCloud") +
                                " DataType=incident Error=\"HTTP status 413, record "),
                0u)
          << r.freeText;
      EXPECT_EQ(r.freeText.substr(r.freeText.size() - 21), " refused and dropped\"") << r.freeText;
    }
    EXPECT_TRUE(Codes(12004).empty());
  }
  TempRoot root_;
  ManualTimeSource clock_{1773302400LL * 1000000000LL};
  ScopedClocks scoped_{&clock_};
  ImageProcessingCommandQueue queue_;
  DataPushMngr manager_;
  std::string log_;
};

}  // namespace

// Statuses by kind: 2xx delivered; 408, 429, 5xx, no answer and a time-out may pass later and the record stays;
// any other status is a refusal for good and the record leaves.
TEST_F(DataPushSend, AnAnswerIsJudgedByItsKind) {
  PushEndpoint endpoint(log_);
  ASSERT_GT(endpoint.Port(), 0);
  CurlHTTPS::SetTransferLimitSec(1);
  DataPushChannel* channel = Start(Channel(endpoint.Port()));
  ASSERT_NE(channel, nullptr);
  ASSERT_TRUE(channel->IsRunning());
  const PushOutcome delivered = PushOutcome::kDelivered, retry = PushOutcome::kRetry, refused = PushOutcome::kRefused;
  SendOneRecordPerCase(channel, &endpoint,
                       {{"status 200", delivered}, {"status 204", delivered}, {"status 401", refused},
                        {"status 500", retry}, {"status 503", retry}, {"status 408", retry}, {"status 429", retry},
                        {"status 400", refused}, {"status 413", refused}, {"status 301", refused},
                        {"close", retry}, {"wait 3", retry}},
                       [](const Delivery&, size_t) {});
  CurlHTTPS::SetTransferLimitSec(20);
  const DataPushCounters counters = channel->Buffer().Counters();
  EXPECT_EQ(counters.delivered, 2);
  EXPECT_EQ(counters.failedAttempts, 6);
  EXPECT_EQ(counters.refusedByEndpoint, 4);
}

TEST_F(DataPushSend, ARefusedRecordLeavesAndTheNextOnesGoOverLibcurl) { ARefusedRecordLeavesAndTheNextOnesGo(1); }
TEST_F(DataPushSend, ARefusedRecordLeavesAndTheNextOnesGoOnThePlainSocket) { ARefusedRecordLeavesAndTheNextOnesGo(3); }

// The plain socket's answer: the first final status line, past interim 1xx answers; what is not HTTP has none.
TEST_F(DataPushSend, ThePlainSocketReadsTheFinalStatusOfTheAnswer) {
  struct Case {
    const char* answer;
    int status;
    bool complete;
    int final;  // once nothing more comes: a status line cut right after its code counts
  };
  for (const Case& c : {Case{"", 0, false, 0}, Case{"HTTP/1.1 404", 0, false, 404},
                        Case{"HTTP/1.1 404 ", 404, true, 404}, Case{"HTTP/1.1 40", 0, false, 0},
                        Case{"HTTP/1.0 200 OK\r\n", 200, true, 200}, Case{"HTTP/1.1 2000 OK\r\n", 0, true, 0},
                        Case{"HTTP/1.1 2000", 0, false, 0}, Case{"hello\n", 0, true, 0},
                        Case{"HTTP/1.1 100 Continue\r\n", 0, false, 0}, Case{"HTTP/1.1 100", 0, false, 0},
                        Case{"HTTP/1.1 100 Continue\r\n\r\n", 0, false, 0},
                        Case{"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 413 Too Large\r\n", 413, true, 413},
                        Case{"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 503", 0, false, 503},
                        Case{"HTTP/1.1 103 Early\nLink: x\n\nHTTP/1.1 102 P\r\nA: b\r\n\r\nHTTP/1.1 201 Created", 201,
                             true, 201}}) {
    SCOPED_TRACE(c.answer);
    bool complete = !c.complete;
    EXPECT_EQ(HTTPClient::AnswerStatus(c.answer, &complete), c.status);
    EXPECT_EQ(complete, c.complete);
    EXPECT_EQ(HTTPClient::FinalStatus(c.answer), c.final);
  }
}

// Answers cut short by a real peer that then closes or stalls past the wait: the code that arrived is judged (a
// busy one keeps the record, any other non-2xx one refuses it for good); only an answer without a whole final
// code leaves the record as delivered.
TEST_F(DataPushSend, APlainSocketAnswerCutAfterItsCodeIsJudgedByThatCode) {
  ScriptedAnswerPeer peer;
  ASSERT_GT(peer.Port(), 0);
  DataPushChannel* channel = Start(Channel(peer.Port(), 3));
  ASSERT_TRUE(channel->IsRunning());
  const PushOutcome delivered = PushOutcome::kDelivered, retry = PushOutcome::kRetry, refused = PushOutcome::kRefused;
  struct Case {
    const char* answer;
    PushOutcome outcome;
  };
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
  const DataPushCounters before = channel->Buffer().Counters();
  DataPushCounters expected = before;
  for (bool stall : {false, true}) {
    for (const Case& c : {Case{"HTTP/1.1 503", retry}, Case{"HTTP/1.1 503 Serv", retry},
                          Case{"HTTP/1.1 50", delivered}, Case{"HTTP/1.1 404", refused},
                          Case{"HTTP/1.1 429 ", retry}, Case{"HTTP/1.0 200", delivered}, Case{"", delivered},
                          Case{"HTTP/1.1 100", delivered}, Case{"HTTP/1.1 100 Continue\r\n\r\n", delivered},
                          Case{"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 503", retry},
                          Case{"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 429", retry},
                          Case{"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404", refused}}) {
      SCOPED_TRACE(std::string(stall ? "stalled: " : "closed: ") + c.answer);
      peer.Script({c.answer, stall});
      const size_t answered = peer.Answered();
      Capture();
      ASSERT_EQ(channel->Buffer().Count(), 1u);
      std::atomic<bool> done{false};
      std::thread sender([&] {
        channel->SendRecords();
        done = true;
      });
      // The wait for the rest of the answer ends on the clock; the cut answer is there by then.
      ASSERT_TRUE(WaitFor([&] { return peer.Answered() > answered; }));
      EXPECT_TRUE(WaitFor([&] {
        clock_.AdvanceMs(100);
        return done.load();
      }));
      sender.join();
      EXPECT_EQ(channel->Buffer().Count(), c.outcome == retry ? 1u : 0u);
      ++(c.outcome == delivered ? expected.delivered
                                : c.outcome == retry ? expected.failedAttempts : expected.refusedByEndpoint);
      RecordTime kept;
      if (channel->Buffer().GetOldest(&kept)) channel->Buffer().RemoveRecord(kept);
    }
  }
  const DataPushCounters counters = channel->Buffer().Counters();
  EXPECT_EQ(counters.delivered, expected.delivered);
  EXPECT_EQ(counters.failedAttempts, expected.failedAttempts);
  EXPECT_EQ(counters.refusedByEndpoint, expected.refusedByEndpoint);
  // The status is named: "HTTP status 503" for a busy one, "HTTP status 404, record ..." for a refusal.
  bool named503 = false, named404 = false;
  ASSERT_TRUE(WaitFor([&] { return Codes(12000).size() >= 14; }));
  for (const LogRecord& r : Codes(12000)) {
    named503 = named503 || r.freeText.find("Error=\"HTTP status 503\"") != std::string::npos;
    named404 = named404 || r.freeText.find("Error=\"HTTP status 404, record ") != std::string::npos;
  }
  EXPECT_TRUE(named503);
  EXPECT_TRUE(named404);
}

// The sender's timer is measured from the end of each run, so the emission's instant walks against the capture's
// and may come to lie just before it (as it did after a refused record). A capture that lands while a run is
// under way then waits for the next emission: every emission sends the record stored since the last one, and the
// records never go two at a time every other emission.
TEST_F(DataPushSend, EachEmissionSendsTheRecordsStoredBeforeItBeganAfterARefusalToo) {
  ScriptedAnswerPeer peer;
  ASSERT_GT(peer.Port(), 0);
  DataPushChannel* channel = Start(Channel(peer.Port(), 3));
  ASSERT_TRUE(channel->IsRunning());
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
  for (int i = 0; i < 8; ++i) peer.Script({i == 2 ? "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n" : ok, false});
  Capture("begin", 1);
  std::vector<size_t> perEmission;
  for (int emission = 1; emission <= 7; ++emission) {
    // Until the refusal the minute's record is stored between runs, afterwards while the run posts the last one.
    const bool duringRun = emission > 3;
    const size_t before = peer.Requests().size();
    peer.HoldNext();
    std::atomic<bool> done{false};
    std::thread sender([&] {
      channel->SendRecords();
      done = true;
    });
    if (duringRun) {
      ASSERT_TRUE(WaitFor([&] { return peer.Held() || done.load(); }));
      Capture("begin", emission + 1);
      peer.Release();
    } else {
      peer.Release();
    }
    sender.join();
    if (!duringRun) Capture("begin", emission + 1);
    perEmission.push_back(peer.Requests().size() - before);
  }
  EXPECT_EQ(perEmission, std::vector<size_t>(7, 1));
  // Each record once, oldest first: nothing lost, the last one waits for the next emission.
  const std::vector<std::string> requests = peer.Requests();
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_NE(requests[i].find("<LaneId>" + std::to_string(i + 1) + "</LaneId>"), std::string::npos) << requests[i];
  }
  EXPECT_EQ(channel->Buffer().Count(), 1u);
  EXPECT_EQ(channel->Buffer().Counters().refusedByEndpoint, 1);
}
TEST_F(DataPushSend, RequestsAsTheEndpointSawThem) {
  PushEndpoint endpoint(log_);
  DataPushChannel* channel = Start(Channel(endpoint.Port()));
  Capture("end", 3);
  channel->SendRecords();
  ASSERT_TRUE(endpoint.WaitForRequests(1));
  const std::string request = endpoint.Requests()[0];
  EXPECT_NE(request.find("\"path\": \"/api/push/1.0/north%2Fgate/realtime/push/\""), std::string::npos) << request;
  EXPECT_NE(request.find("\"query\": \"apikey=k%26y%3D1\""), std::string::npos) << request;
  EXPECT_NE(request.find("[\"Content-type\", \"application/json; charset=utf-8\"]"), std::string::npos) << request;
  EXPECT_EQ(request.find("100-continue"), std::string::npos) << request;
  const std::string body =
      "{ \\\"EntityID\\\": \\\"0011AABBCCDD\\\", \\\"IncType\\\": \\\"StopF\\\", \\\"LaneId\\\": 3, "
      "\\\"Event\\\": \\\"end\\\", \\\"IncCategory\\\": \\\"Aid\\\", "
      "\\\"StartDateTimeUtc\\\": \\\"2026-03-12T08:01:00.000Z\\\", "
      "\\\"StopDateTimeUtc\\\": \\\"2026-03-12T08:02:00.000Z\\\", "
      "\\\"EventDateTimeUtc\\\": \\\"2026-03-12T08:01:02.003Z\\\", \\\"pos\\\": 12.5, \\\"Line\\\": 80, "
      "\\\"Column\\\": 120, \\\"PtzPreset\\\": \\\"Gate\\\" }";
  EXPECT_NE(request.find(body), std::string::npos) << request;
}

TEST_F(DataPushSend, TheXmlProtocolWritesItsRequestOnAPlainSocket) {
  PushEndpoint endpoint(log_);
  DataPushChannel* channel = Start(Channel(endpoint.Port(), 3));
  Capture("begin", 2);
  channel->SendRecords();
  ASSERT_TRUE(endpoint.WaitForRequests(1));
  EXPECT_EQ(channel->Buffer().Count(), 0u);
  const std::string request = endpoint.Requests()[0];
  EXPECT_NE(request.find("\"target\": \"/incident\""), std::string::npos) << request;
  EXPECT_NE(request.find("[\"Host\", \"127.0.0.1:" + std::to_string(endpoint.Port()) + "\"]"), std::string::npos);
  EXPECT_NE(request.find("[\"Content-type\", \"text/plain\"]"), std::string::npos) << request;
  EXPECT_NE(request.find("<Incident><EntityID>0011AABBCCDD</EntityID><IncType>StopF</IncType><LaneId>2</LaneId>"
                         "<Event>begin</Event>"),
            std::string::npos)
      << request;
  // The exact bytes of the request.
  const std::string body = "<x/>";
  HTTPClient client = HTTPClient::Plain("127.0.0.1", 8080, "status", body, nullptr, 0);
  EXPECT_EQ(client.GetRequest(),
            "POST /status HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: 4\r\nContent-type: text/plain\r\n\r\n"
            "<x/>\r\n\r\n");
  HTTPClient proxied = HTTPClient::Plain("::1", 8080, "status", body, "127.0.0.1", 3128);
  EXPECT_EQ(proxied.GetRequest().substr(0, 39), "POST http://[::1]:8080/status HTTP/1.1\r");
}

// The XML protocol's plain socket: a peer that takes the request and closes without an HTTP answer, or stays
// silent, has it and never gets it again; a status that may pass later keeps the record, any other non-2xx
// status is a refusal for good and the record leaves. Failed sends are logged with the socket's result code or
// the status.
TEST_F(DataPushSend, TheXmlProtocolJudgesTheAnswerItGetsAndCountsAnAnswerlessCloseAsDelivered) {
  PushEndpoint endpoint(log_);
  DataPushChannel* channel = Start(Channel(endpoint.Port(), 3));
  ASSERT_TRUE(channel->IsRunning());
  SendOneRecordPerCase(channel, &endpoint,
                       {{"close", PushOutcome::kDelivered}, {"status 200", PushOutcome::kDelivered},
                        {"status 500", PushOutcome::kRetry}, {"status 404", PushOutcome::kRefused},
                        {"status 301", PushOutcome::kRefused}, {"close", PushOutcome::kDelivered}},
                       [&](const Delivery& c, size_t requests) {
                         // The next run sends again only what may pass later.
                         channel->SendRecords();
                         EXPECT_EQ(endpoint.Requests().size(),
                                   c.outcome == PushOutcome::kRetry ? requests + 1 : requests);
                       });
  EXPECT_EQ(channel->Buffer().Counters().delivered, 3);
  EXPECT_EQ(channel->Buffer().Counters().refusedByEndpoint, 2);
  // The 500 twice (both runs), then each refusal once; the loss names the status, the next answer ends it.
  ASSERT_TRUE(
      WaitFor([] { return Codes(12000).size() == 4 && Codes(12004).size() == 1 && Codes(12005).size() == 1; }));
  const std::string port = std::to_string(endpoint.Port());
  const std::string head =
      "Hostname=127.0.0.1 Port=" + port + " Protocol=VexoHTTP DataType=incident Error=\"HTTP status ";
  const std::vector<LogRecord> failed = Codes(12000);
  EXPECT_EQ(failed[0].freeText, head + "500\"");
  EXPECT_EQ(failed[1].freeText, head + "500\"");
  EXPECT_EQ(failed[2].freeText.find(head + "404, record "), 0u) << failed[2].freeText;
  EXPECT_EQ(failed[3].freeText.find(head + "301, record "), 0u) << failed[3].freeText;
  const std::string lost = Codes(12004)[0].freeText;
  EXPECT_EQ(lost.find("Channel=incident/VexoHTTP/127.0.0.1:" + port + " TimeStamp=2026-03-12T08:00:00Z"), 0u) << lost;
  EXPECT_EQ(lost.substr(lost.rfind(' ')), " Error=500");

  // Silence: once the short wait for a refusal has passed on the clock, the record is delivered.
  const size_t before = endpoint.Requests().size();
  endpoint.Tell("wait 30");
  Capture();
  std::atomic<bool> done{false};
  std::thread sender([&] {
    channel->SendRecords();
    done = true;
  });
  ASSERT_TRUE(endpoint.WaitForRequests(before + 1));
  EXPECT_TRUE(WaitFor([&] {
    clock_.AdvanceMs(100);
    return done.load();
  }));
  sender.join();
  EXPECT_EQ(channel->Buffer().Count(), 0u);
  EXPECT_EQ(endpoint.Requests().size(), before + 1);
  endpoint.Tell("wait 0");
}

// Every incident record names its type and category as the core's incident vocabulary does, whatever reads it; a
// user alarm and a camera move, which have a public name but no code of their own, go out under that name.
TEST_F(DataPushSend, IncidentRecordsCarryTheTypeAndCategoryOfTheVocabulary) {
  DataPushChannel* channel = Start(Channel(9));
  ASSERT_TRUE(channel->IsRunning());
  struct Case {
    const char* type;
    int code;
    const char* publicName;  // "IncType" of the payload
    int category;
    const char* categoryName;
  };
  for (const Case& c : {Case{"USER", 1, "User", 1, "Record"}, Case{"STOP_F", 0, "StopF", 2, "Aid"},
                        Case{"STOP_CNG", 3, "StopC", 2, "Aid"}, Case{"SLOW_DOWN", 2, "SlowDown", 2, "Aid"},
                        Case{"SLOW_VEH", 4, "SlowVeh", 2, "Aid"}, Case{"WRONG_WAY", 5, "WrongWay", 2, "Aid"},
                        Case{"PEDESTRIAN", 6, "Pedestrian", 2, "Aid"}, Case{"DEBRIS", 7, "Debris", 2, "Aid"},
                        Case{"LOS_VISIBILITY", 10, "Visibility", 2, "Aid"}, Case{"CAMERA_MOVING", 21, "CameraMove", 2, "Aid"},
                        Case{"DEP_VITESSE", 14, "DepVitesse", 2, "Aid"}, Case{"stop_f", -1, "", 2, "Aid"},
                        Case{"PRESENCE", 17, "Presence", 0, ""}, Case{"ParkingViolation", 20, "ParkingViolation", 0, ""},
                        Case{"Bogus", -1, "", 0, ""}}) {
    SCOPED_TRACE(c.type);
    Capture("begin", 4, c.type);
    ByteBuffer record;
    RecordTime time;
    ASSERT_TRUE(channel->Buffer().ReadOldest(&record, nullptr, &time));
    IncidentFields f;
    ASSERT_TRUE(DecodeIncidentRecord(record.DataAt(0), static_cast<size_t>(record.GetSize()), &f));
    EXPECT_EQ(f.type, c.code);
    EXPECT_EQ(f.category, c.category);
    EXPECT_EQ(f.lane, 4);
    std::string json;
    ASSERT_TRUE(PayloadBuilderFor(6, 1)(record.DataAt(0), static_cast<size_t>(record.GetSize()), std::string(),
                                        PayloadContext(), &json));
    EXPECT_NE(json.find("\"IncType\": \"" + std::string(c.publicName) + "\", "), std::string::npos) << json;
    EXPECT_NE(json.find("\"IncCategory\": \"" + std::string(c.categoryName) + "\", "), std::string::npos) << json;
    channel->Buffer().RemoveRecord(time);
  }
}

TEST_F(DataPushSend, AnOutageRetriesRetryDelaySecApartAndLogsOneLossAndOneRecovery) {
  PushEndpoint endpoint(log_);
  const int port = endpoint.Port();
  endpoint.Stop();  // down: the port is closed
  DataPushChannelSettings s = Channel(port);
  s.nbOfRetry = 3;
  s.retryDelaySec = 30;
  DataPushChannel* channel = Start(s);
  Capture();
  std::atomic<bool> done{false};
  std::thread sender([&] {
    channel->SendRecords();
    done = true;
  });
  // Each failed attempt waits 30 s on the manual clock before the next one.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    ASSERT_TRUE(WaitFor([&] {
      return (channel->IsWaitingToRetry() && channel->Buffer().Counters().failedAttempts == attempt) || done;
    })) << attempt;
    clock_.AdvanceMs(29999);
    EXPECT_EQ(channel->Buffer().Counters().failedAttempts, attempt);
    clock_.AdvanceMs(1);
  }
  ASSERT_TRUE(WaitFor([&] { return done.load(); }));
  sender.join();
  EXPECT_EQ(channel->Buffer().Counters().failedAttempts, 4);
  EXPECT_EQ(channel->Buffer().Count(), 1u);
  // The channel's start and the manager's (12006, 10), four failures, three retries and the loss.
  Logs().WaitFor(10, "DataPush");
  std::vector<LogRecord> retries = Codes(12001);
  ASSERT_EQ(retries.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(retries[static_cast<size_t>(i)].freeText.find("RetryCount=" + std::to_string(i + 1)), 0u);
  EXPECT_EQ(Codes(12004).size(), 1u);
  EXPECT_EQ(Codes(12000).size(), 4u);

  endpoint.Restart();
  ASSERT_EQ(endpoint.Port(), port);
  channel->SendRecords();
  EXPECT_EQ(channel->Buffer().Count(), 0u);
  Logs().WaitFor(1, "DataPush");
  ASSERT_TRUE(WaitFor([] { return Codes(12005).size() == 1; }));
  EXPECT_NE(Codes(12005)[0].freeText.find("BufferSize=1"), std::string::npos);  // the delivered one included
}

TEST_F(DataPushSend, HttpsDeliversOnlyWithTheRightCaAndName) {
  const std::string certs = root_.Path() + "/certs";
  ASSERT_TRUE(MakeTestCertificates(certs));
  struct Case {
    const char* server;
    const char* ca;
    bool delivered;
  };
  for (const Case& c : {Case{"good", "ca.pem", true}, Case{"good", "other-ca.pem", false},
                        Case{"wrongname", "ca.pem", false}}) {
    SCOPED_TRACE(std::string(c.server) + " with " + c.ca);
    std::remove(log_.c_str());
    PushEndpoint endpoint(log_, certs + "/" + c.server);
    ASSERT_TRUE(CopyFileContents(GetCABundlePath(), (certs + "/" + c.ca).c_str()));
    DataPushChannelSettings s = Channel(endpoint.Port());
    s.enableHttps = true;
    DataPushChannel* channel = Start(s);
    Capture();
    channel->SendRecords();
    EXPECT_EQ(channel->Buffer().Count(), c.delivered ? 0u : 1u);
    EXPECT_EQ(endpoint.Requests().size(), c.delivered ? 1u : 0u);
    RecordTime kept;
    if (channel->Buffer().GetOldest(&kept)) channel->Buffer().RemoveRecord(kept);
  }
}

TEST_F(DataPushSend, StopEndsARetryWaitAndASlowTransferAtOnce) {
  PushEndpoint endpoint(log_);
  DataPushChannelSettings s = Channel(endpoint.Port());
  s.nbOfRetry = 5;
  s.retryDelaySec = 300;
  for (const char* phase : {"retry wait", "slow transfer"}) {
    SCOPED_TRACE(phase);
    const bool slow = std::string(phase) == "slow transfer";
    endpoint.Tell(slow ? "wait 30" : "status 500");
    DataPushChannel* channel = Start(s);
    Capture();
    std::atomic<bool> done{false};
    std::thread sender([&] {
      channel->SendRecords();
      done = true;
    });
    if (slow) {
      ASSERT_TRUE(endpoint.WaitForRequests(endpoint.Requests().size() + 1));
    } else {
      ASSERT_TRUE(WaitFor([&] { return channel->IsWaitingToRetry(); }));
    }
    channel->Stop();  // joins nothing of the test's thread, only ends the run
    ASSERT_TRUE(WaitFor([&] { return done.load(); }));
    sender.join();
    EXPECT_EQ(channel->Buffer().Count(), 1u);
    RecordTime kept;
    if (channel->Buffer().GetOldest(&kept)) channel->Buffer().RemoveRecord(kept);
    endpoint.Tell("wait 0");
    endpoint.Tell("status 200");
  }
}

// The image a record asks for is the data push's own, whichever client's answer made the record (it is asked on the
// thread that routes that answer): that client holding every text it may hold refuses none of it. Before, the
// request was refused for that client and the records went without their image.
TEST_F(DataPushSend, AnImageRequestIsTheDataPushsOwnWhicheverClientMadeTheRecord) {
  const LogClientScope client("10.0.0.9");
  while (queue_.AppendCopy("<VNX/>")) {
  }
  manager_.RequestCurrentImage();
  std::vector<std::string> asked;
  queue_.Drain([&](const char* text) {
    if (std::string(text) != "<VNX/>") asked.push_back(text);
  });
  EXPECT_EQ(asked, std::vector<std::string>{
                       "<VNX source=\"DataPush\" dest=\"0011AABBCCDD\" ><ReqCurImage quality=\"HIGH\" /></VNX>"});
}

TEST_F(DataPushSend, TwoChannelsAskingForAnImageMakeOneRequestUntilItExpires) {
  PushEndpoint endpoint(log_);
  DataPushChannelSettings s = Channel(endpoint.Port());
  s.includeImage = true;
  manager_.SetChannelSettings(2, s);
  DataPushChannel* first = Start(s);
  DataPushChannel* second = manager_.GetChannel(2);
  ASSERT_TRUE(second->IsRunning());
  Capture();
  std::vector<std::string> queued;
  queue_.Drain([&](const char* text) { queued.push_back(text); });
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0], "<VNX source=\"DataPush\" dest=\"0011AABBCCDD\" ><ReqCurImage quality=\"HIGH\" /></VNX>");
  // The answer goes to both channels' newest records.
  IXML_Node* answer = CreateXMLNode("CurImage", nullptr);
  IXML_Node* image = CreateXMLNode("Image", nullptr);
  image->SetAttribute("Bits", "/9j/2w==");
  answer->AddChild(image);
  manager_.OnImage(answer);
  DeleteXMLNode(answer);
  for (DataPushChannel* channel : {first, second}) {
    ByteBuffer record;
    std::string picture;
    ASSERT_TRUE(channel->Buffer().ReadOldest(&record, &picture, nullptr));
    EXPECT_EQ(picture, "/9j/2w==");
  }
  // A lost answer: a second request only after 10 s.
  Capture();
  queue_.Drain([&](const char* text) { queued.push_back(text); });
  EXPECT_EQ(queued.size(), 2u);
  Capture();
  queue_.Drain([&](const char* text) { queued.push_back(text); });
  EXPECT_EQ(queued.size(), 2u);
  clock_.AdvanceMs(10000);
  Capture();
  queue_.Drain([&](const char* text) { queued.push_back(text); });
  EXPECT_EQ(queued.size(), 3u);
}

TEST_F(DataPushSend, AChannelWithAnUnusableHostIsNotStarted) {
  for (const char* host : {"", ".", "..", "a b", "evil\r\nHost: x", "../../etc", "host/name"}) {
    DataPushChannelSettings s = Channel(80);
    s.hostname = host;
    DataPushChannel* channel = Start(s);
    EXPECT_FALSE(channel->IsRunning()) << host;
    EXPECT_TRUE(channel->IsEmptyChannel()) << host;
  }
  bool flags[3] = {false, false, false};
  manager_.GetBufferStatus(flags);
  EXPECT_TRUE(flags[1]);
  DataPushChannelSettings s = Channel(80);
  s.useProxy = true;
  s.proxyServer = "proxy host";
  EXPECT_FALSE(Start(s)->IsRunning());
  struct stat status;
  EXPECT_NE(stat((root_.Path() + "/etc").c_str(), &status), 0);
}

TEST_F(DataPushSend, AnUnreadableRecordIsDroppedWithAnErrorAndTheNextOneDelivered) {
  PushEndpoint endpoint(log_);
  size_t requests = 0;
  for (int protocol : {1, 3}) {
    SCOPED_TRACE(protocol);
    DataPushChannel* channel = Start(Channel(endpoint.Port(), protocol));
    const int64_t unreadable = channel->Buffer().Counters().unreadable;  // the channel's counters run on
    const char junk[10] = "short";  // not an incident record
    RecordTime time;
    ASSERT_TRUE(channel->Buffer().StoreRecord(junk, sizeof junk, nullptr, 0, &time));
    Capture();
    ASSERT_EQ(channel->Buffer().Count(), 2u);
    channel->SendRecords();
    // Only the good record was posted: never an empty body for the other.
    ASSERT_TRUE(endpoint.WaitForRequests(++requests));
    EXPECT_TRUE(WaitFor([&] { return channel->Buffer().Count() == 0; }));
    EXPECT_EQ(endpoint.Requests().size(), requests);
    EXPECT_EQ(channel->Buffer().Counters().unreadable, unreadable + 1);
    // One Error per dropped record; the logger delivers them on its own thread.
    const size_t dropped = requests;  // one junk record per protocol so far
    EXPECT_TRUE(WaitFor([&] { return Codes(12000).size() >= dropped; }));
    EXPECT_EQ(Codes(12000).size(), dropped);
    manager_.StopChannels();
  }
}

namespace {

// Counts the reads of a still link clock, so that a test knows the client has looked at it.
class CountedStillClock : public ManualTimeSource {
 public:
  int64_t MonotonicNs() override {
    ++reads;
    return ManualTimeSource::MonotonicNs();
  }
  std::atomic<int> reads{0};
};

}  // namespace

// The device's clock may run ahead of real time (four times in the demo): the answer is awaited on the peer's
// link, so a refusal that comes within that wait is still heard however far the device's clock has moved.
TEST(DataPushLink, AnAnswerWithinTheLinksWaitIsJudgedWhateverTheDeviceClockDid) {
  ManualTimeSource device;
  CountedStillClock link;
  ScopedClock scopedDevice(&device);
  ScopedKernelClock scopedLink(&link);
  ScriptedAnswerPeer peer;
  ASSERT_GT(peer.Port(), 0);
  peer.Script({"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n", false});
  peer.HoldNext();
  HTTPClient client = HTTPClient::Plain("127.0.0.1", peer.Port(), "incident", "<Incident/>", nullptr, 0);
  ASSERT_EQ(client.Connect(), HTTPClient::kDone);
  std::atomic<int> result{-1};
  std::thread sender([&] { result = client.Send(); });
  ASSERT_TRUE(WaitFor([&] { return peer.Held(); }));
  device.AdvanceMs(60000);
  // Two looks at the link's clock after the jump: a wait bounded on the device's would have ended by then.
  const int reads = link.reads.load();
  ASSERT_TRUE(WaitFor([&] { return result.load() != -1 || link.reads.load() >= reads + 2; }));
  peer.Release();
  sender.join();
  EXPECT_EQ(result.load(), HTTPClient::kBusyStatus);
  EXPECT_EQ(client.GetStatus(), 503);
}
