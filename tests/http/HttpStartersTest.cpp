// The process-wide starters and the device-wide request queue: the service runs from StartHttpServerThread until
// StopHttpServerThread, publishing its hub; device-wide requests are retried every 10 s until delivered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HttpReceiver.h"
#include "HttpTestSupport.h"
#include "TempRoot.h"
#include "foundation/ManualTimeSource.h"
#include "http/HttpMessageSendingService.h"
#include "http/HttpMsgToSend.h"
#include "http/HttpReplies.h"

namespace {

TEST(HttpStarters, ServiceRunsBetweenStartAndStop) {
  FakeHttpDevice device;
  ASSERT_TRUE(StartHttpServerThread(&device));
  EXPECT_FALSE(StartHttpServerThread(&device));  // one service per process
  ASSERT_TRUE(WaitFor([] { return HttpHubPointer.load() != nullptr && HttpBoundPort() != 0; }));
  EXPECT_EQ(HttpStopFlag.load(), 0);
  EXPECT_EQ(Exchange(HttpBoundPort(), "GET /getprotocolversion HTTP/1.0\r\n\r\n"), ReplyProtocolVersion);
  StopHttpServerThread();
  EXPECT_EQ(HttpHubPointer.load(), nullptr);
  EXPECT_EQ(HttpStopFlag.load(), 1);
  EXPECT_EQ(HttpBoundPort(), 0);
}

// The device-wide queue on a manual clock, sending to a receiver that refuses connections until it listens.
class HttpDeviceWideQueue : public ::testing::Test {
 protected:
  HttpDeviceWideQueue() {
    receiver.StopListening();
    service.Start();
    params.ip = "127.0.0.1";
    params.port = receiver.Port();
  }
  ~HttpDeviceWideQueue() override { service.Stop(); }

  ManualTimeSource clock;
  ScopedClock scoped{&clock};
  HttpReceiver receiver;
  HttpMessageSendingService service;
  HttpMsgToSendParams params;
};

TEST_F(HttpDeviceWideQueue, RequestsAreRetriedEveryTenSecondsUntilDelivered) {
  service.Add(new HttpMsgToSend(params));
  clock.AdvanceMs(5000);
  EXPECT_EQ(service.Queued(), 1u);
  receiver.Listen();
  ASSERT_TRUE(WaitFor([&] {
    clock.AdvanceMs(1000);
    return service.Queued() == 0;
  }));
  // Sent is delivered: the receiver may still be reading it.
  ASSERT_TRUE(receiver.WaitForCount(1));
  EXPECT_EQ(receiver.Lines(), std::vector<std::string>({"GET / HTTP/1.1"}));

  // Sent is delivered: an error answer does not hold a request, a receiver that never answers only for the time
  // an answer is given.
  for (int status : {500, -1}) {
    receiver.SetStatus(status);
    service.Add(new HttpMsgToSend(params));
    ASSERT_TRUE(WaitFor([&] {
      if (status < 0) clock.AdvanceMs(1000);
      return service.Queued() == 0;
    })) << status;
  }
  EXPECT_TRUE(receiver.WaitForCount(3));
}

// A request that waits for its retry holds the later ones to the same receiver: they reach it in their order.
TEST_F(HttpDeviceWideQueue, ALaterRequestDoesNotOvertakeOneWaitingForItsRetry) {
  params.path = "first";
  service.Add(new HttpMsgToSend(params));
  ASSERT_TRUE(WaitFor([&] { return service.Attempts() == 1; }));
  receiver.Listen();
  params.path = "second";
  service.Add(new HttpMsgToSend(params));
  ASSERT_TRUE(WaitFor([&] {
    clock.AdvanceMs(1000);
    return service.Queued() == 0;
  }));
  ASSERT_TRUE(receiver.WaitForCount(2));
  EXPECT_EQ(receiver.Lines(), std::vector<std::string>({"GET /first HTTP/1.1", "GET /second HTTP/1.1"}));
}

}  // namespace
