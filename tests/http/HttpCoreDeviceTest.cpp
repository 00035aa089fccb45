// The HTTP interface on the real core objects: address, port and identity come from them, hooks that are not
// registered answer as an absent service, a registered end-of-process hook runs after the "OK", and signals by
// name go to the host seam only.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "HttpTestSupport.h"
#include "core/CommunicationSettings.h"
#include "core/DeviceID.h"
#include "core/NetworkSettings.h"
#include "foundation/Env.h"
#include "foundation/HostOperations.h"
#include "http/HttpCoreDevice.h"
#include "http/HttpReplies.h"

namespace {

TEST(HttpCoreDevice, ServesFromTheCoreObjectsAndItsHooks) {
  NetworkSettings network;
  network.SetIpAddress("127.0.0.1");
  DeviceID identity;
  identity.SetName("00408C000001");
  int savedPort = CommunicationSettings::Global().GetHttpPort();
  CommunicationSettings::Global().SetHttpPort(0);
  std::string ended;
  HttpCoreDeviceParams params;
  params.network = &network;
  params.identity = &identity;
  HttpCoreDeviceHooks hooks;
  hooks.endProcess = [&](const char* reason) { ended = reason; };
  std::atomic<int> ownSignal{-1};
  hooks.signalOwnProcess = [&](int signal) { ownSignal = signal; };
  // Signals by name reach the host seam only, which records them.
  RecordingHostOperations host;
  Env::SetHost(&host);
  HttpCoreDevice device(params, hooks);
  EXPECT_EQ(device.GetDeviceName(), "00408C000001");
  EXPECT_EQ(device.GetProcessName(), "http_tests");
  {
    ServiceRunner runner(&device);
    int port = runner.Port();
    ASSERT_NE(port, 0);
    EXPECT_EQ(Exchange(port, "GET /getprotocolversion HTTP/1.0\r\n\r\n"), ReplyProtocolVersion);
    EXPECT_EQ(Exchange(port, "GET /getinfo HTTP/1.0\r\n\r\n"), ReplyNok);
    EXPECT_EQ(Exchange(port, "GET /resetsoftrebootcnt HTTP/1.0\r\n\r\n"), ReplyNok);
    EXPECT_EQ(Exchange(port, "GET /getvncloudjson HTTP/1.0\r\n\r\n"),
              "HTTP/1.0 200 OK\r\nContent-Length: 16\r\nContent-type: text/plain\r\n\r\n<TemplateList />");
    EXPECT_EQ(Exchange(port, "GET /dbgkillprocess?name=cwnobody&signal=0 HTTP/1.0\r\n\r\n"), ReplyNok);
    EXPECT_EQ(Exchange(port, "GET /dbgkillprocess?name=http_tests&signal=0 HTTP/1.0\r\n\r\n"), ReplyOk);
    EXPECT_TRUE(WaitFor([&] { return ownSignal.load() == 0; }));
    std::vector<std::string> asked;
    for (const HostOperation& operation : host.Records()) asked.push_back(DescribeHostOperation(operation));
    EXPECT_EQ(asked, std::vector<std::string>({"signal cwnobody 0", "signal http_tests 0"}));
    EXPECT_EQ(Exchange(port, "GET /reboot?type=software HTTP/1.0\r\n\r\n"), ReplyOk);
    EXPECT_TRUE(WaitFor([&] { return runner.Manager().ConnectionCount() == 0; }));
  }
  EXPECT_EQ(ended, "REBOOT_TYPE_SOFTWARE");
  Env::SetHost(nullptr);
  CommunicationSettings::Global().SetHttpPort(savedPort);
}

}  // namespace
