// Subscriptions and notifications against real receivers on 127.0.0.1: request bytes, the subscription
// commands, notifications by mode, failing and silent receivers, the queue and retry bounds, expiry.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DnsResponder.h"
#include "HttpReceiver.h"
#include "HttpTestSupport.h"
#include "LogTestSupport.h"
#include "TempRoot.h"
#include "foundation/ManualTimeSource.h"
#include "core/EventManager.h"
#include "http/DeliveryLatch.h"
#include "http/HTTPSubscriber.h"
#include "http/HttpMessageSendingService.h"
#include "http/HttpMsgToSend.h"
#include "http/HttpService.h"
#include "http/HttpReplies.h"
#include "messaging/SendVnxMessage.h"

namespace {

HttpMsgToSendParams To(int port, const char* path, const char* body) {
  HttpMsgToSendParams params;
  params.ip = "127.0.0.1";
  params.port = port;
  params.user = "u";
  params.password = "p";
  params.path = path;
  params.hasBody = body != nullptr;
  if (body) params.body = body;
  params.bindAddress = "127.0.0.1";
  return params;
}

TEST(HttpMsgToSend, RequestBytesAndAuthorization) {
  HttpMsgToSend post(To(8080, "status", "abc"));
  EXPECT_EQ(post.RequestText(),
            "POST /status HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nAuthorization: Basic dTpw\r\nContent-type: text/plain\r\n"
            "Content-Length: 3\r\n\r\nabc\r\n\r\n");
  HttpMsgToSendParams anonymous = To(-1, "deletevideoclip?name=a.mkv", nullptr);
  anonymous.user.clear();
  anonymous.password.clear();
  HttpMsgToSend get(anonymous);
  EXPECT_EQ(get.RequestText(),
            "GET /deletevideoclip?name=a.mkv HTTP/1.1\r\nHost: 127.0.0.1:-1\r\nAuthorization: Basic Og==\r\n\r\n\r\n\r\n");
}

// A request is delivered once its bytes are sent, whatever the receiver answers or not; only an awaited "measure"
// is judged by its answer.
TEST(HttpMsgToSend, OnlyAnAwaitedMeasureIsJudgedByItsAnswer) {
  ManualTimeSource clock;
  ScopedClock scoped(&clock);
  HttpReceiver receiver;
  struct Case {
    int status;  // 0: closes without answer, -1: silent
    bool plain;  // a "status" POST
    bool measure;
  };
  const Case cases[] = {{200, true, true},   {204, true, false}, {401, true, false},
                        {404, true, false},  {500, true, false}, {0, true, false}, {-1, true, false}};
  for (const Case& c : cases) {
    receiver.SetStatus(c.status);
    // A receiver that stays silent holds the attempt at most for the time an answer is given; the request is
    // delivered all the same.
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
    bool result = false;
    std::thread sender([&] {
      HttpMsgToSend request(To(receiver.Port(), "status", "abc"));
      result = request.Send(HttpSendLimits(), &cancel);
      done = true;
    });
    EXPECT_TRUE(WaitFor([&] {
      clock.AdvanceMs(1000);
      return done.load();
    })) << c.status;
    cancel = true;
    sender.join();
    EXPECT_EQ(result, c.plain) << c.status;

    done = false;
    std::thread measurer([&] {
      HttpMsgToSend measure(To(receiver.Port(), "measure", "m"));
      measure.waitForResponse = true;
      result = measure.Send();
      done = true;
    });
    ASSERT_TRUE(WaitFor([&] {
      clock.AdvanceMs(1000);  // the 5 s an awaited answer is given
      return done.load();
    }));
    measurer.join();
    EXPECT_EQ(result, c.measure) << c.status;
  }
  EXPECT_EQ(receiver.Requests().front(),
            "POST /status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(receiver.Port()) +
                "\r\nAuthorization: Basic dTpw\r\nContent-type: text/plain\r\nContent-Length: 3\r\n\r\nabc\r\n\r\n");
  // Nothing listens on a port that was bound and closed again.
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(probe, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)), 0);
  socklen_t size = sizeof(address);
  getsockname(probe, reinterpret_cast<struct sockaddr*>(&address), &size);
  close(probe);
  HttpMsgToSend refused(To(ntohs(address.sin_port), "status", "x"));
  EXPECT_FALSE(refused.Send());
}

TEST(HttpMsgToSend, AMeasureAnswerWhoseStatusLineComesInTwoSegmentsIsReadWhole) {
  HttpReceiver receiver;
  receiver.SplitStatusLine(true);
  for (int status : {200, 401}) {
    receiver.SetStatus(status);
    HttpMsgToSend measure(To(receiver.Port(), "measure", "m"));
    measure.waitForResponse = true;
    EXPECT_EQ(measure.Send(), status == 200) << status;
  }
}

TEST(HttpSubscriberMode, WordsAndSeparators) {
  const std::pair<const char*, unsigned> cases[] = {
      {"INCIDENT;STATUS", 0x6},  {"%22INFO;STATUS%22", 0x3},    {"INFO%3BSTATUS", 0x1},
      {"", 0x3ff},               {"nothing", 0},                  {"INDIVIDUALMEASURE;MEASURE", 0x18},
      {"info", 0},               {"VIDEOCLIP;BACKUP;MASK", 0x380}, {"%20CONFIG", 0x20},
  };
  for (const auto& c : cases) {
    HTTPSubscriber subscriber;
    subscriber.modeText = c.first;
    subscriber.ParseMode();
    EXPECT_EQ(subscriber.modeBits, c.second) << c.first;
  }
}

TEST(HttpSubscriberQueue, AFullQueueDropsItsOldestRequestAndCountsItsLatchDown) {
  HTTPSubscriber subscriber;  // no thread: nothing leaves the queue
  subscriber.ipAddress = "127.0.0.1";
  subscriber.port = 1;
  subscriber.SetQueueLimit(100);
  auto first = std::make_shared<DeliveryLatch>(1);
  subscriber.Send("status", "first", first, 4);
  for (int i = 0; i < 99; ++i) subscriber.Send("status", "x", nullptr, 4);
  EXPECT_EQ(subscriber.QueuedRequests(), 100u);
  EXPECT_EQ(first->Pending(), 1);
  subscriber.Send("status", "101st", nullptr, 4);
  EXPECT_EQ(subscriber.QueuedRequests(), 100u);
  EXPECT_EQ(first->Pending(), 0);
}

TEST(HttpSubscriberQueue, AQueueFullInBytesDropsItsOldestRequests) {
  HTTPSubscriber subscriber;  // no thread: nothing leaves the queue
  subscriber.ipAddress = "127.0.0.1";
  subscriber.port = 1;
  subscriber.SetQueueLimit(500);
  const std::string image(HTTPSubscriber::kMaxQueuedBytes / 4, 'i');
  auto first = std::make_shared<DeliveryLatch>(1);
  subscriber.Send("startincident", image.c_str(), first, 4);
  for (int i = 0; i < 2; ++i) subscriber.Send("startincident", image.c_str(), nullptr, 4);
  EXPECT_EQ(subscriber.QueuedRequests(), 3u);
  EXPECT_EQ(first->Pending(), 1);
  // A fourth image with its path passes the bound: the oldest goes.
  subscriber.Send("startincident", image.c_str(), nullptr, 4);
  EXPECT_EQ(subscriber.QueuedRequests(), 3u);
  EXPECT_EQ(first->Pending(), 0);
  // One large enough to pass it alone takes the place of every other.
  subscriber.Send("configupdate", std::string(HTTPSubscriber::kMaxQueuedBytes, 'c').c_str(), nullptr, 4);
  EXPECT_EQ(subscriber.QueuedRequests(), 1u);
  subscriber.Send("status", "s", nullptr, 4);
  EXPECT_EQ(subscriber.QueuedRequests(), 1u);
}

class HttpSubscriptions : public ::testing::Test {
 protected:
  void SetUp() override { port_ = runner_.Port(); }
  std::string Subscribe(const std::string& query) {
    return Exchange(port_, "GET /subscription?" + query + " HTTP/1.0\r\n\r\n");
  }
  std::string Get(const std::string& path) { return Exchange(port_, "GET /" + path + " HTTP/1.0\r\n\r\n"); }
  std::string Body(const std::string& path) {
    std::string reply = Get(path);
    size_t blank = reply.find("\r\n\r\n");
    return blank == std::string::npos ? reply : reply.substr(blank + 4);
  }
  std::string Target(const HttpReceiver& receiver, const std::string& mode) {
    return "IPAddress=127.0.0.1&Port=" + std::to_string(receiver.Port()) + "&timeout=100000" +
           (mode.empty() ? "" : "&mode=" + mode);
  }

  ManualTimeSource clock_;
  ScopedClock scoped_{&clock_};
  FakeHttpDevice device_;
  ServiceRunner runner_{&device_};
  int port_ = 0;
};

TEST(HttpSubscriberPort, RequestsGoToPort80WhenTheSubscriptionNamedNone) {
  const std::pair<int, int> cases[] = {{-1, 80}, {8080, 8080}, {80, 80}, {65535, 65535}};
  for (const auto& c : cases) {
    HTTPSubscriber subscriber;
    subscriber.port = c.first;
    EXPECT_EQ(subscriber.RequestPort(), c.second) << c.first;
    EXPECT_TRUE(subscriber.Matches(subscriber.ipAddress, -1));
  }
}

TEST_F(HttpSubscriptions, SubscribeListRepeatCheckAndRemove) {
  EXPECT_EQ(Subscribe("IPAddress=127.0.0.1&Port=8080&mode=%22INCIDENT;STATUS%22&timeout=600&user=a&pass=secret"),
            ReplyOk);
  EXPECT_EQ(Body("getsubscriptionlist"),
            "<SubscriptionList><Subscribers><Subscriber><IPAddress>127.0.0.1</IPAddress><HttpPort>8080</HttpPort>"
            "<HttpUser>a</HttpUser><FtpPort>21</FtpPort><FtpUser></FtpUser><RemainingSec>600</RemainingSec>"
            "<mode>INCIDENT;STATUS</mode></Subscriber></Subscribers></SubscriptionList>");
  // A repeat refreshes the clock and credentials and keeps the mode.
  clock_.AdvanceMs(100000);
  EXPECT_EQ(Subscribe("IPAddress=127.0.0.1&Port=8080&mode=INFO&user=b"), ReplyOk);
  std::string list = Body("getsubscriptionlist");
  EXPECT_NE(list.find("<HttpUser>b</HttpUser>"), std::string::npos) << list;
  EXPECT_NE(list.find("<RemainingSec>600</RemainingSec><mode>INCIDENT;STATUS</mode>"), std::string::npos) << list;

  // Values the record cannot hold whole are refused, and nothing is stored.
  const std::string refused[] = {
      "IPAddress=127.0.0.1&Port=9000&timeout=-1",
      "IPAddress=not.an.address&Port=9000",
      "IPAddress=127.0.0.1&Port=9000&user=" + std::string(32, 'u'),
      "IPAddress=127.0.0.1&Port=9000&pass=" + std::string(32, 'p'),
      "IPAddress=127.0.0.1&Port=9000&FtpUser=" + std::string(32, 'f'),
      "IPAddress=127.0.0.1&Port=9000&FTPPass=" + std::string(32, 'f'),
      "IPAddress=127.0.0.1&Port=9000&mode=" + std::string(128, 'm'),
      "IPAddress=127.0.0.1&Port=0",
      "IPAddress=127.0.0.1&Port=65536",
      "IPAddress=127.0.0.1&Port=x",
  };
  for (const std::string& query : refused) EXPECT_EQ(Subscribe(query), ReplyNok) << query;
  EXPECT_EQ(Body("getsubscriptionlist"), list);
  EXPECT_EQ(Subscribe("IPAddress=127.0.0.1&Port=9000&user=" + std::string(31, 'u') + "&mode=" +
                      std::string(127, 'm')),
            ReplyOk);
  list = Body("getsubscriptionlist");
  EXPECT_NE(list.find("<HttpUser>" + std::string(31, 'u') + "</HttpUser>"), std::string::npos);
  EXPECT_NE(list.find("<mode>" + std::string(127, 'm') + "</mode>"), std::string::npos);

  EXPECT_EQ(Get("checksubscription?Port=8080"), ReplyOk);
  EXPECT_EQ(Get("checksubscription?Port=7000"), ReplyNok);
  EXPECT_EQ(Get("checksubscription"), ReplyOk);
  EXPECT_EQ(Get("removesubscription?Port=8080&IPAddress=10.0.0.1"), ReplyOk);
  EXPECT_EQ(Get("checksubscription?Port=8080"), ReplyNok);
  EXPECT_EQ(Get("removesubscription"), ReplyOk);
  EXPECT_EQ(Get("removesubscription"), ReplyNotFound);
  EXPECT_EQ(Body("getsubscriptionlist"), "<SubscriptionList><Subscribers /></SubscriptionList>");
}

TEST_F(HttpSubscriptions, ExpiryRemovesASubscriberAfterItsTimeout) {
  LogCapture& capture = ProcessLoggerCapture();
  capture.Clear();
  EXPECT_EQ(Subscribe("IPAddress=127.0.0.1&Port=8080&timeout=60"), ReplyOk);
  clock_.AdvanceMs(60000);
  EXPECT_EQ(Get("checksubscription"), ReplyOk);
  clock_.AdvanceMs(1000);
  ASSERT_TRUE(WaitFor([&] { return Get("checksubscription") == ReplyNok; }));
  bool logged = false;
  ASSERT_TRUE(WaitFor([&] {
    for (const LogRecord& record : capture.Records()) {
      logged = logged || (record.event.code == 6004 &&
                          record.freeText == "IPAddress=127.0.0.1 PortNumber=8080 CurrentSubscribers=0");
    }
    return logged;
  }));
  EXPECT_TRUE(logged);
}

TEST_F(HttpSubscriptions, NotificationsReachTheSubscribersOfTheirMode) {
  HttpReceiver status;
  HttpReceiver config;
  HttpReceiver all;
  ASSERT_EQ(Subscribe(Target(status, "STATUS")), ReplyOk);
  ASSERT_EQ(Subscribe(Target(config, "%22CONFIG;MASK;TUNING;INFO%22")), ReplyOk);
  ASSERT_EQ(Subscribe(Target(all, "")), ReplyOk);
  Http* hub = runner_.Hub();

  IXML_Node* tag = CreateXMLNode("Tag", nullptr);
  tag->SetAttribute("Name", "CPU");
  hub->SendStatusToSubscribers({tag});
  DeleteXMLNode(tag);
  IXML_Node* configXml = CreateXMLNode("Config", nullptr);
  hub->SendConfigToSubscribers(configXml, true);  // returns once both CONFIG receivers have it
  DeleteXMLNode(configXml);
  SendVnxMessage("<VNX source=\"A\"><Mask><Lanes/></Mask></VNX>");
  SendVnxMessage("<VNX source=\"A\"><Tuning x=\"1\"/></VNX>");
  SendVnxMessage("<VNX source=\"A\"><State value=\"Running\"/></VNX>");
  SendVnxMessage("<VNX source=\"A\"><State value=\"Running\" enableIndividualMeasure=\"1\"/></VNX>");  // no info
  SendVnxMessage("<VNX source=\"A\"><State value=\"Running\" enableIndividualMeasure=\"0\"/></VNX>");
  EXPECT_EQ(device_.Calls(), std::vector<std::string>({"nand 8", "nand 31"}));

  ASSERT_TRUE(all.WaitForCount(5));
  ASSERT_TRUE(config.WaitForCount(4));
  ASSERT_TRUE(status.WaitForCount(1));
  EXPECT_EQ(status.Lines(), std::vector<std::string>({"POST /status HTTP/1.1"}));
  const std::vector<std::string> configPaths = {"POST /configupdate HTTP/1.1", "POST /maskupdate HTTP/1.1",
                                                "POST /tuningupdate HTTP/1.1", "POST /info HTTP/1.1"};
  EXPECT_EQ(config.Lines(), configPaths);
  std::vector<std::string> allPaths = configPaths;
  allPaths.insert(allPaths.begin(), "POST /status HTTP/1.1");
  EXPECT_EQ(all.Lines(), allPaths);
  std::string statusRequest = status.Requests()[0];
  EXPECT_EQ(statusRequest.substr(statusRequest.find("\r\n\r\n") + 4),
            "<Status><TagList><Tag Name=\"CPU\" /></TagList></Status>\r\n\r\n");
  EXPECT_NE(config.Requests()[3].find("<Tag Name=\"DeviceName\" Value=\"00408CABCDEF\" />"), std::string::npos);
}

TEST(HttpStatusListener, EventManagerStatusAndBackupNotificationsReachSubscribersUntilTheHubIsGone) {
  EventManager events;
  FakeHttpDevice device;
  device.events = &events;
  HttpReceiver receiver;
  {
    ServiceRunner runner(&device);
    int port = runner.Port();
    ASSERT_EQ(Exchange(port, "GET /subscription?IPAddress=127.0.0.1&Port=" + std::to_string(receiver.Port()) +
                                 "&mode=STATUS;BACKUP HTTP/1.0\r\n\r\n"),
              ReplyOk);
    IXML_Node* tag = CreateXMLNode("Tag", nullptr);
    events.NotifyStatus({tag});
    DeleteXMLNode(tag);
    IXML_Node* backup = CreateXMLNode("BackUpNotification", nullptr);
    events.NotifyEvent("BackUpNotification", backup, 9);
    DeleteXMLNode(backup);
    ASSERT_TRUE(receiver.WaitForCount(2));
    EXPECT_EQ(receiver.Lines(),
              std::vector<std::string>({"POST /status HTTP/1.1", "POST /BackUpNotification HTTP/1.1"}));
  }
  // The hub is gone and has left the event manager: a later update reaches nothing (and nothing freed).
  IXML_Node* tag = CreateXMLNode("Tag", nullptr);
  events.NotifyStatus({tag});
  DeleteXMLNode(tag);
  EXPECT_EQ(receiver.Requests().size(), 2u);
}

TEST_F(HttpSubscriptions, IncidentsReachIncidentSubscribersAndUserAlarmsWaitForTheirClip) {
  HttpReceiver incidents;
  HttpReceiver status;
  ASSERT_EQ(Subscribe(Target(incidents, "INCIDENT")), ReplyOk);
  ASSERT_EQ(Subscribe(Target(status, "STATUS")), ReplyOk);
  SendVnxMessage("<VNX source=\"A\"><Incident Event=\"begin\" type=\"STOP_F\" LaneId=\"1\" "
                 "timestampStart=\"20240131080000123\" Base64JPEGImage=\"SU1H\"/></VNX>");
  SendVnxMessage("<VNX source=\"A\"><Incident Event=\"begin\" type=\"USER\" LaneId=\"2\" "
                 "timestampStart=\"20240131080001000\"/></VNX>");
  EXPECT_EQ(runner_.Hub()->GetPendingIncidentType(), "USER");
  SendVnxMessage("<VNX source=\"A\"><Incident Event=\"end\" type=\"USER\" LaneId=\"2\"/></VNX>");
  SendVnxMessage("<VNX source=\"A\"><Incident Event=\"end\" type=\"STOP_F\" LaneId=\"9\"/></VNX>");  // no begin
  SendVnxMessage("<VNX source=\"A\"><Incident Event=\"end\" type=\"STOP_F\" LaneId=\"1\"/></VNX>");
  ASSERT_TRUE(incidents.WaitForCount(2));
  EXPECT_EQ(incidents.Lines(),
            std::vector<std::string>({"POST /startincident HTTP/1.1", "POST /stopincident HTTP/1.1"}));
  std::vector<std::string> requests = incidents.Requests();
  EXPECT_NE(requests[0].find("<Incident><IncType>STOP_F</IncType></Incident>"), std::string::npos);
  EXPECT_NE(requests[1].find("Base64JPEGImage=\"SU1H\""), std::string::npos);
  // A marker status proves the status receiver has had its chance to get anything else.
  IXML_Node* tag = CreateXMLNode("Tag", nullptr);
  runner_.Hub()->SendStatusToSubscribers({tag});
  DeleteXMLNode(tag);
  ASSERT_TRUE(status.WaitForCount(1));
  EXPECT_EQ(status.Lines(), std::vector<std::string>({"POST /status HTTP/1.1"}));
}

TEST_F(HttpSubscriptions, AnUnreachableReceiverNeitherDelaysAHealthyOneNorLosesItsOrder) {
  HttpReceiver healthy;
  HttpReceiver failing;
  failing.StopListening();
  ASSERT_EQ(Subscribe(Target(healthy, "STATUS")), ReplyOk);
  ASSERT_EQ(Subscribe(Target(failing, "STATUS")), ReplyOk);
  Http* hub = runner_.Hub();
  for (int i = 0; i < 3; ++i) {
    IXML_Node* tag = CreateXMLNode("Tag", nullptr);
    tag->SetAttribute("Name", std::to_string(i).c_str());
    hub->SendStatusToSubscribers({tag});
    DeleteXMLNode(tag);
  }
  ASSERT_TRUE(healthy.WaitForCount(3));
  ASSERT_TRUE(WaitFor([&] { return hub->HasFailingSubscriber(); }));
  failing.Listen();
  ASSERT_TRUE(WaitFor([&] {
    clock_.AdvanceMs(1000);  // the retry pause
    return failing.Requests().size() >= 3;
  }));
  std::vector<std::string> bodies;
  for (const std::string& request : failing.Requests()) bodies.push_back(request.substr(request.find("<Tag")));
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_NE(bodies[0].find("Name=\"0\""), std::string::npos);
  EXPECT_NE(bodies[1].find("Name=\"1\""), std::string::npos);
  EXPECT_NE(bodies[2].find("Name=\"2\""), std::string::npos);
  ASSERT_TRUE(WaitFor([&] { return !hub->HasFailingSubscriber(); }));
}

// A receiver that answers an error has still received the request: the next one follows at once.
TEST_F(HttpSubscriptions, AnErrorAnswerDoesNotHoldTheRequestsBehindIt) {
  HttpReceiver receiver;
  receiver.SetStatusFor("status", 404);
  ASSERT_EQ(Subscribe(Target(receiver, "STATUS;INCIDENT")), ReplyOk);
  IXML_Node* tag = CreateXMLNode("Tag", nullptr);
  runner_.Hub()->SendStatusToSubscribers({tag});
  DeleteXMLNode(tag);
  SendVnxMessage("<VNX source=\"A\"><Incident Event=\"begin\" type=\"STOP_F\" LaneId=\"1\" "
                 "timestampStart=\"20240131080000123\"/></VNX>");
  // The clock stands still: a retry of the refused status would come before the incident never.
  ASSERT_TRUE(receiver.WaitForCount(2));
  EXPECT_EQ(receiver.Lines(), std::vector<std::string>({"POST /status HTTP/1.1", "POST /startincident HTTP/1.1"}));
  EXPECT_FALSE(runner_.Hub()->HasFailingSubscriber());
}

// Each subscriber has a send thread: past the bound a new subscription is refused and logged, while a repeat of
// one already there still refreshes it.
TEST_F(HttpSubscriptions, SubscriptionsAreBounded) {
  LogCapture& capture = ProcessLoggerCapture();
  capture.Clear();
  auto on = [&](int port) { return Subscribe("IPAddress=127.0.0.1&mode=BACKUP&Port=" + std::to_string(port)); };
  for (int i = 0; i < static_cast<int>(Http::kMaxSubscribers); ++i) ASSERT_EQ(on(9000 + i), ReplyOk) << i;
  EXPECT_EQ(on(8999), ReplyNok);
  EXPECT_EQ(on(9000), ReplyOk);  // a repeat
  EXPECT_EQ(Get("checksubscription?Port=8999"), ReplyNok);
  EXPECT_EQ(runner_.Hub()->SubscriberCount(), Http::kMaxSubscribers);
  EXPECT_TRUE(WaitFor([&] {
    for (const LogRecord& record : capture.Records()) {
      if (record.freeText ==
          "IPAddress=127.0.0.1 PortNumber=8999 refused: CurrentSubscribers=32, at most 32, 32 of them asked by "
          "127.0.0.1, and no other client holds two more") {
        return true;
      }
    }
    return false;
  }));
  EXPECT_EQ(Get("removesubscription?Port=9001"), ReplyOk);
  EXPECT_EQ(on(8999), ReplyOk);
}

// The queue bound is read whenever a request is queued: a change reaches subscribers already there.
TEST_F(HttpSubscriptions, TheQueueBoundIsReadAtEachQueueing) {
  LogCapture& capture = ProcessLoggerCapture();
  capture.Clear();
  HttpReceiver unreachable;
  unreachable.StopListening();
  ASSERT_EQ(Subscribe(Target(unreachable, "STATUS")), ReplyOk);
  device_.queueMax = 2;
  for (int i = 0; i < 4; ++i) {
    IXML_Node* tag = CreateXMLNode("Tag", nullptr);
    runner_.Hub()->SendStatusToSubscribers({tag});
    DeleteXMLNode(tag);
  }
  EXPECT_TRUE(WaitFor([&] {
    for (const LogRecord& record : capture.Records()) {
      if (record.freeText.find("queue full max[2]") != std::string::npos) return true;
    }
    return false;
  }));
}

// A request that cannot be sent is tried again a second apart for as long as it takes, in order.
TEST(HttpSubscriberRetry, AnUnreachableReceiverGetsEveryRequestInOrderOnceItListens) {
  ManualTimeSource clock;
  ScopedClock scoped(&clock);
  HttpReceiver receiver;
  receiver.StopListening();
  HTTPSubscriber subscriber;
  subscriber.ipAddress = "127.0.0.1";
  subscriber.port = receiver.Port();
  ASSERT_TRUE(subscriber.StartThread());
  subscriber.Send("status", "first", nullptr, 4);
  subscriber.Send("status", "second", nullptr, 4);
  ASSERT_TRUE(WaitFor([&] {
    clock.AdvanceMs(1000);
    return subscriber.Attempts() > 70;  // well past any give-up count
  }));
  receiver.Listen();
  ASSERT_TRUE(WaitFor([&] {
    clock.AdvanceMs(1000);
    return receiver.Requests().size() >= 2;
  }));
  std::vector<std::string> requests = receiver.Requests();
  EXPECT_NE(requests[0].find("first"), std::string::npos);
  EXPECT_NE(requests[1].find("second"), std::string::npos);
  subscriber.RequestStop();
  subscriber.Join();
}

// Each request leaves once the receiver has answered the one before it, so a receiver that handles its
// connections side by side records them in the order they were queued, also when they waited for it to listen
// again.
TEST(HttpSubscriberOrder, AReceiverHandlingConnectionsSideBySideGetsTheRequestsInTheirOrder) {
  for (bool refusedFirst : {false, true}) {
    HttpReceiver receiver;
    receiver.HandleSideBySide();
    if (refusedFirst) receiver.StopListening();
    HTTPSubscriber subscriber;
    subscriber.ipAddress = "127.0.0.1";
    subscriber.port = receiver.Port();
    ASSERT_TRUE(subscriber.StartThread());
    subscriber.Send("tuningupdate", "<Tuning/>", nullptr, 4);
    subscriber.Send("maskupdate", "<Config/>", nullptr, 4);
    if (refusedFirst) {
      ASSERT_TRUE(WaitFor([&] { return subscriber.IsFailing(); }));
      receiver.Listen();
    }
    ASSERT_TRUE(receiver.WaitForCount(2)) << refusedFirst;
    EXPECT_EQ(receiver.Lines(),
              std::vector<std::string>({"POST /tuningupdate HTTP/1.1", "POST /maskupdate HTTP/1.1"}))
        << refusedFirst;
    subscriber.RequestStop();
    subscriber.Join();
  }
}

TEST_F(HttpSubscriptions, StopEndsWhileAReceiverHangs) {
  HttpReceiver silent;
  silent.SetStatus(-1);
  ASSERT_EQ(Subscribe(Target(silent, "STATUS")), ReplyOk);
  IXML_Node* tag = CreateXMLNode("Tag", nullptr);
  runner_.Hub()->SendStatusToSubscribers({tag});
  DeleteXMLNode(tag);
  ASSERT_TRUE(silent.WaitForCount(1));
  runner_.Stop();  // the subscriber's attempt is cancelled: no wait for the receiver
  EXPECT_EQ(runner_.Hub(), nullptr);
}

}  // namespace

// The echo service's answer gives the public address only when it is a dotted address closed by '<'; a failed
// query reports none.
TEST(HttpMsgToSend, APublicAddressQueryReportsTheDottedAddressItsAnswerNames) {
  HttpReceiver echo;
  struct Case {
    const char* body;
    const char* reported;
  };
  for (const Case& c : {Case{"<html><body>Current IP Address: 203.0.113.7</body></html>", "203.0.113.7"},
                        Case{"Current IP Address: 198.51.100.255<", "198.51.100.255"},
                        Case{"Current IP Address: 203.0.113.7 HTTP/1.1\r\nX: y<", ""},
                        Case{"Current IP Address: 999.1.1.1<", ""}, Case{"Current IP Address: <", ""},
                        Case{"No address here</body>", ""}, Case{"", ""}}) {
    echo.SetBody(c.body);
    HttpMsgToSendParams params = To(echo.Port(), "", nullptr);
    params.user.clear();
    params.password.clear();
    params.publicAddressMark = true;
    std::string reported = "unset";
    params.reportPublicAddress = [&reported](const std::string& address) { reported = address; };
    HttpMsgToSend query(params);
    EXPECT_TRUE(query.Send()) << c.body;
    EXPECT_EQ(reported, c.reported) << c.body;
  }
  EXPECT_EQ(echo.Lines().front(), "GET / HTTP/1.1");
  EXPECT_NE(echo.Requests().front().find("Authorization: Basic Og==\r\n"), std::string::npos);
  // Nobody listens: the attempt fails and reports no address.
  echo.StopListening();
  HttpMsgToSendParams params = To(echo.Port(), "", nullptr);
  params.publicAddressMark = true;
  std::string reported = "unset";
  params.reportPublicAddress = [&reported](const std::string& address) { reported = address; };
  HttpMsgToSend query(params);
  EXPECT_FALSE(query.Send());
  EXPECT_EQ(reported, "");
}

TEST(HttpResolve, ANameGivesTheFirstAddressOfItsARecords) {
  DnsResponder dns;
  ASSERT_TRUE(dns.Ready());
  ASSERT_TRUE(dns.AskOnlyThis());
  EXPECT_EQ(ResolveHostAddress("localhost"), "127.0.0.1");  // behind a CNAME and an AAAA record
  EXPECT_EQ(ResolveHostAddress("push.test"), "127.0.0.1");
  EXPECT_EQ(ResolveHostAddress("missing.test"), "");
  EXPECT_EQ(ResolveHostAddress(nullptr), "");
  res_init();
}

// The program sets no check period: no query goes out and the subscribers hear of no address. With one set, the
// query goes to the echo service and each change of what it reports reaches every subscriber, whatever its mode.
TEST_F(HttpSubscriptions, ThePublicAddressReachesEverySubscriberOnlyOnceAPeriodIsSet) {
  HttpReceiver echo;
  echo.SetBody("<html><body>Current IP Address: 203.0.113.7</body></html>");
  HttpReceiver status;
  HttpReceiver all;
  ASSERT_EQ(Subscribe(Target(status, "STATUS")), ReplyOk);
  ASSERT_EQ(Subscribe(Target(all, "")), ReplyOk);
  Http* hub = runner_.Hub();
  ASSERT_NE(hub, nullptr);
  HttpDeviceWideSender().Start();
  const size_t passes = 3;
  for (size_t i = 0; i < passes; ++i) {
    clock_.AdvanceMs(20000);
    // A pass runs every millisecond: the subscription list answers only between passes.
    ASSERT_EQ(Get("checksubscription"), ReplyOk);
  }
  EXPECT_TRUE(echo.Requests().empty());
  EXPECT_EQ(hub->GetPublicAddress(), "");

  hub->SetPublicAddressCheck(60, "127.0.0.1", echo.Port());
  const std::string local = "ipaddress?entityid=" + device_.name + "&local=" + device_.ip;
  // The clock stands while the query is out and once its address is taken: a loaded machine's slow answer or
  // delivery would otherwise see the retry's 11 s pass and a second query go out.
  const auto moveClockUnless = [&](size_t queries, const std::string& taken) {
    const bool answering = echo.Requests().size() >= queries && HttpDeviceWideSender().Queued() > 0;
    if (echo.Requests().size() < queries || !(answering || hub->GetPublicAddress() == taken)) clock_.AdvanceMs(1000);
  };
  ASSERT_TRUE(WaitFor([&] {
    moveClockUnless(1, "203.0.113.7");
    return all.Requests().size() >= 1 && status.Requests().size() >= 1;
  }));
  EXPECT_EQ(echo.Requests().size(), 1u);
  EXPECT_EQ(hub->GetPublicAddress(), "203.0.113.7");
  for (HttpReceiver* receiver : {&status, &all}) {
    EXPECT_EQ(receiver->Lines(), std::vector<std::string>({"GET /" + local + "&internet=203.0.113.7 HTTP/1.1"}));
  }
  // The next query, a period later, finds no address: the subscribers hear the local one alone.
  echo.SetBody("Service unavailable");
  ASSERT_TRUE(WaitFor([&] {
    moveClockUnless(2, "");
    return all.Requests().size() >= 2 && status.Requests().size() >= 2;
  }));
  EXPECT_EQ(echo.Requests().size(), 2u);
  EXPECT_EQ(all.Lines().back(), "GET /" + local + " HTTP/1.1");
  EXPECT_EQ(status.Lines().back(), "GET /" + local + " HTTP/1.1");
  hub->SetPublicAddressCheck(-1, "", 80);
  HttpDeviceWideSender().Stop();
}
