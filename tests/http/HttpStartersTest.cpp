// The process-wide starters and the device-wide request queue: the service runs from StartHttpServerThread until
// StopHttpServerThread, publishing its hub; device-wide requests are retried every 10 s until delivered.
#include <gtest/gtest.h>

#include <string>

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

TEST(HttpDeviceWideQueue, RequestsAreRetriedEveryTenSecondsUntilDelivered) {
  ManualTimeSource clock;
  ScopedClock scoped(&clock);
  HttpReceiver receiver;
  receiver.SetStatus(500);
  HttpMessageSendingService service;
  service.Start();
  HttpMsgToSendParams params;
  params.ip = "127.0.0.1";
  params.port = receiver.Port();
  service.Add(new HttpMsgToSend(params));
  ASSERT_TRUE(receiver.WaitForCount(1));
  clock.AdvanceMs(5000);
  EXPECT_EQ(service.Queued(), 1u);
  receiver.SetStatus(200);
  ASSERT_TRUE(WaitFor([&] {
    clock.AdvanceMs(1000);
    return service.Queued() == 0;
  }));
  EXPECT_EQ(receiver.Requests().size(), 2u);
  EXPECT_EQ(receiver.Lines()[1], "GET / HTTP/1.1");

  // A receiver that never answers does not hold the stop.
  receiver.SetStatus(-1);
  service.Add(new HttpMsgToSend(params));
  ASSERT_TRUE(receiver.WaitForCount(3));
  service.Stop();
  EXPECT_EQ(service.Queued(), 1u);
}

}  // namespace
