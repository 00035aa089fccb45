// The built program's HTTP server under the load its users put on it, with its own limits: a burst of one-shot
// clients beyond the connection cap, several clients asking one request per connection in a loop, idle sockets
// holding every slot while a well-behaved client comes, and clients that half-close after their request.
// Each test lays out the demo root with "http_port" 0 and reads the bound port from the start log.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../http/HttpTestSupport.h"
#include "AppProcess.h"

namespace {

const std::string kOk = "HTTP/1.0 200 OK\r\n";
const std::string kProtocolVersion = kOk + "Content-Length: 8\r\nContent-type: text/plain\r\n\r\nV2.1R2E3";
const std::string kTimeout = "HTTP/1.0 408 ";
// The program's connection cap.
constexpr int kSlots = 128;

bool HasData(int fd) {
  pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

class HttpConnectionLimits : public app_test::DemoRootTest {
 protected:
  void TearDown() override {
    StopProgram(program_);
    DemoRootTest::TearDown();
  }
  void StartApp() {
    LayOut("4x", 0);
    program_ = std::make_unique<app_test::Program>(root_);
    port_ = WaitForHttpPort(*program_);
    ASSERT_GT(port_, 0) << program_->Output();
  }

  int port_ = 0;
  std::unique_ptr<app_test::Program> program_;
};

// One program start for all of it: the start is most of the time.
TEST_F(HttpConnectionLimits, BurstsLoopsIdleSocketsAndHalfClosingClientsAreAllServed) {
  StartApp();
  {
    SCOPED_TRACE("a burst of one-shot clients beyond the cap, none refused");
    std::vector<int> clients;
    for (int i = 0; i < 200; ++i) {
      int fd = ConnectTo(port_);
      ASSERT_GE(fd, 0) << "client " << i;
      ASSERT_TRUE(SendText(fd, "GET /getprotocolversion HTTP/1.0\r\n\r\n"));
      clients.push_back(fd);
    }
    int answered = 0;
    for (int fd : clients) {
      std::string reply = ReadUntilClose(fd);
      if (reply == kProtocolVersion) ++answered;
      else ADD_FAILURE() << reply.substr(0, 80);
      close(fd);
    }
    EXPECT_EQ(200, answered);
  }
  {
    SCOPED_TRACE("eight clients asking one status per connection in a loop get only status documents");
    std::atomic<int> documents{0};
    std::atomic<int> others{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; ++c) {
      clients.emplace_back([&] {
        for (int i = 0; i < 50; ++i) {
          std::string reply = Exchange(port_, "GET /getstatus HTTP/1.0\r\n\r\n");
          if (reply.rfind(kOk, 0) == 0 && reply.find("<Status><TagList>") != std::string::npos) ++documents;
          else ++others;
        }
      });
    }
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(400, documents.load());
    EXPECT_EQ(0, others.load());
  }
  {
    SCOPED_TRACE("idle sockets holding every slot do not keep a well-behaved client out");
    // Every slot, and two more waiting in the backlog, held by sockets that never send a request.
    std::vector<int> idle;
    for (int i = 0; i < kSlots + 2; ++i) {
      idle.push_back(ConnectTo(port_));
      ASSERT_GE(idle.back(), 0) << "idle socket " << i;
    }
    EXPECT_EQ(kProtocolVersion, Exchange(port_, "GET /getprotocolversion HTTP/1.0\r\n\r\n"));
    // Room was made by closing the longest idle ones, one per waiting client, long before the header deadline
    // (which would have closed them all at once): the first idle socket got 408, the last ones nothing yet.
    EXPECT_EQ(0u, ReadUntilClose(idle.front()).rfind(kTimeout, 0));
    int closed = 0;
    for (int fd : idle) closed += HasData(fd) ? 1 : 0;
    EXPECT_LE(closed, 8);
    EXPECT_FALSE(HasData(idle.back()));
    for (int fd : idle) close(fd);
  }
  SCOPED_TRACE("clients that half-close after their request still get the analysis's reply");
  struct Case {
    std::string word;
    std::string holds;
  };
  const Case cases[] = {
      {"getsnap", "Content-Type: image/jpeg\r\n"},
      {"getmask", "<"},
      {"gettuning", "<"},
  };
  for (const Case& c : cases) {
    int fd = ConnectTo(port_);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendText(fd, "GET /" + c.word + " HTTP/1.0\r\n\r\n"));
    // What "nc -N" does once its input ends.
    ASSERT_EQ(0, shutdown(fd, SHUT_WR));
    std::string reply = ReadUntilClose(fd);
    close(fd);
    EXPECT_EQ(0u, reply.rfind(kOk, 0)) << c.word << ": " << reply.substr(0, 120);
    EXPECT_NE(std::string::npos, reply.find(c.holds)) << c.word << ": " << reply.substr(0, 120);
    EXPECT_EQ(std::string::npos, reply.find("\r\n\r\nNOK")) << c.word << ": " << reply.substr(0, 120);
  }
}

}  // namespace
