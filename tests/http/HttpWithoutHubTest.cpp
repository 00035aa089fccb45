// Commands that need the hub answer at once while no service runs (no hub): never a client left waiting.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>

#include "HttpTestSupport.h"
#include "http/HttpReplies.h"

namespace {

// Sends each command over a socket pair to a connection whose manager knows a device but no hub,
// and compares everything up to the close with the expected reply. None of the commands may leave
// a text in the analysis queue, which is checked once after the last.
TEST(HttpWithoutHub, HubCommandsAnswerAtOnce) {
  FakeHttpDevice device;
  HTTPCommManager manager;
  manager.SetDevice(&device);
  const std::pair<const char*, const char*> cases[] = {
      {"getinfo", ReplyNok},
      {"getstatus", ReplyNok},
      {"getincidentlist", ReplyNok},
      {"getstartedincidentlist", ReplyNok},
      {"getmeasurefilelist", ReplyNok},
      {"getindividualmeasurefilelist", ReplyNok},
      {"getsnap", ReplyNok},
      {"getmask", ReplyNok},
      {"gettuning", ReplyNok},
      {"reinit", ReplyNok},
      {"subscription?Port=1", ReplyNok},
      {"removesubscription", ReplyNok},
      {"checksubscription", ReplyNok},
      {"getsubscriptionlist", ReplySubscriptionListError},
  };
  for (const auto& c : cases) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    HTTPConnectionParams params;
    // The test closes only fds[1]; this end is left to the connection, and unless it is closed
    // ReadUntilClose adds its marker and the comparison fails.
    params.socket = fds[0];
    params.clientIp = "127.0.0.1";
    params.manager = &manager;
    HTTPConnection connection(params);
    ASSERT_EQ(connection.StartThread(), 0);
    SendText(fds[1], std::string("GET /") + c.first + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ(ReadUntilClose(fds[1]), c.second) << c.first;
    close(fds[1]);
  }
  EXPECT_TRUE(device.TakeQueued().empty());
}

}  // namespace
