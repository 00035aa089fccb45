// The HTTP connections are shared between the clients' hosts: at the cap, a host holding two more than a newcomer's
// gives up its oldest connection without a request (408), else its oldest (cut); otherwise the newcomer waits for a
// freed slot, in the order clients came, and is answered 503 once its wait is over; a full line's places are shared
// the same way, and a host holding its share of both is answered 503 at once. Real sockets from 127.0.0.x.
#include <gtest/gtest.h>
#include <poll.h>

#include <string>
#include <vector>

#include "HttpTestSupport.h"
#include "LogSettle.h"
#include "LogTestSupport.h"
#include "WaitFor.h"
#include "http/HttpReplies.h"

namespace {

const std::string kInfo =
    "HTTP/1.0 200 OK\r\nContent-Length: 78\r\nContent-type: text/plain\r\n\r\n<Info><TagList><Tag "
    "Name=\"DeviceName\" Value=\"00408CABCDEF\" /></TagList></Info>";
// A request whose handler waits for the body it announced: a request under way for as long as the test likes.
const char kUnderWay[] = "POST /settimezone HTTP/1.0\r\nContent-Length: 100\r\n\r\n";
constexpr int kCap = 4;

bool HasData(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

int HeadsComplete(HTTPCommManager& manager) {
  int heads = 0;
  manager.ForEachConnection([&](HTTPConnection* connection) { heads += connection->HeadComplete() ? 1 : 0; });
  return heads;
}

HTTPConnectionLimits ShareLimits() {
  HTTPConnectionLimits limits;
  // Every connection without a complete head holds its slot for nothing at once; nothing else ends on its own.
  limits.idleEvictionNs = 0;
  limits.headerDeadlineNs = 300LL * 1000000000LL;
  limits.bodyDeadlineNs = 300LL * 1000000000LL;
  limits.slotWaitNs = 300LL * 1000000LL;
  return limits;
}

struct Held {
  int host;
  bool underWay;  // sent a request whose handler waits; else only the start of a head
};

// Every slot taken, in this order of acceptance; the sockets.
std::vector<int> TakeEverySlot(ServiceRunner& runner, const std::vector<Held>& held) {
  std::vector<int> fds;
  int underWay = 0;
  for (const Held& h : held) {
    fds.push_back(ConnectFromHost(h.host, runner.Port()));
    EXPECT_GE(fds.back(), 0);
    // Something is sent at once: the kernel holds back a socket that sent nothing for a second. A head begun is no
    // request yet.
    EXPECT_TRUE(SendText(fds.back(), h.underWay ? kUnderWay : "GET /getinfo HTTP/1.0\r\n"));
    underWay += h.underWay ? 1 : 0;
    EXPECT_TRUE(WaitFor([&] {
      return runner.Manager().AcceptedConnections() == fds.size() && HeadsComplete(runner.Manager()) == underWay;
    }));
  }
  return fds;
}

TEST(HttpConnectionShares, AtTheCapAHostHoldingTwoMoreMakesRoomElseTheNewcomerIsRefusedAfterItsWait) {
  struct Case {
    const char* name;
    std::vector<Held> held;
    int newcomer;  // its host
    int closed;    // index of the connection that makes room; -1: the newcomer is refused
  };
  const Case cases[] = {
      {"another host's oldest without a request", {{2, true}, {2, false}, {2, false}, {3, true}}, 3, 1},
      {"else its oldest, whatever it is doing", {{2, true}, {2, true}, {2, true}, {3, true}}, 3, 0},
      {"the host holding the most gives way", {{2, false}, {3, false}, {3, false}, {3, true}}, 4, 1},
      {"a host holding one more keeps its own", {{2, false}, {2, false}, {3, true}, {4, true}}, 3, -1},
      {"the newcomer's own host replaces its oldest without a request", {{2, true}, {2, false}, {3, true}, {4, true}},
       2, 1},
      {"a host within its share busy on every connection is refused", {{2, true}, {2, true}, {3, true}, {3, true}}, 2,
       -1},
      {"one connection from each of four hosts: a fifth host is refused", {{2, true}, {3, true}, {4, true}, {5, true}},
       6, -1},
  };
  LogCapture& capture = SettledLogCapture();
  // The close is the closed client's line: it is written although the newcomer's host (127.0.0.4, which is never
  // closed here) has spent its share of lines.
  const ProductLogShares shares;
  SpendLogShare("127.0.0.4");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpDevice device;
    ServiceRunner runner(&device, ShareLimits(), kCap);
    std::vector<int> held = TakeEverySlot(runner, c.held);
    int newcomer = ConnectFromHost(c.newcomer, runner.Port());
    ASSERT_GE(newcomer, 0);
    ASSERT_TRUE(SendText(newcomer, "GET /getinfo HTTP/1.0\r\n\r\n"));
    if (c.closed >= 0) {
      EXPECT_EQ(ReadUntilClose(newcomer), kInfo);
      // Without a request it is told why; a request under way is cut.
      EXPECT_EQ(ReadUntilClose(held[c.closed]), c.held[c.closed].underWay ? "" : ReplyRequestTimeout);
      const std::string line = "Every connection taken: HTTP client 127.0.0." + std::to_string(c.held[c.closed].host) +
                               ":";
      const std::string made = "closed to make room for 127.0.0." + std::to_string(c.newcomer) + ":";
      EXPECT_TRUE(WaitFor([&] {
        for (const LogRecord& record : capture.Records()) {
          if (record.freeText.find(line) == 0 && record.freeText.find(made) != std::string::npos) return true;
        }
        return false;
      }));
    } else {
      EXPECT_EQ(ReadUntilClose(newcomer), ReplyConnectionsBusy);
      EXPECT_EQ(runner.Manager().WaitingClients(), 0u);
    }
    for (size_t i = 0; i < held.size(); ++i) {
      if (static_cast<int>(i) != c.closed) {
        EXPECT_FALSE(HasData(held[i])) << "connection " << i;
      }
    }
    // The newcomer let in has been answered and gone.
    EXPECT_TRUE(WaitFor([&] { return runner.Manager().ActiveConnections() == (c.closed >= 0 ? kCap - 1 : kCap); }));
    close(newcomer);
    for (int fd : held) close(fd);
    capture.Clear();
  }
}

bool Served(HTTPCommManager& manager, int fd) {
  bool served = false;
  const int port = LocalPort(fd);
  manager.ForEachConnection([&](HTTPConnection* connection) { served |= connection->GetClientPort() == port; });
  return served;
}

TEST(HttpConnectionShares, ClientsWaitingAtTheCapTakeFreedSlotsInTheOrderTheyCame) {
  HTTPConnectionLimits limits = ShareLimits();
  limits.slotWaitNs = 300LL * 1000000000LL;
  // A connection just served has its first moments to read its request, as in the product.
  limits.idleEvictionNs = 60LL * 1000000000LL;
  FakeHttpDevice device;
  ServiceRunner runner(&device, limits, kCap);
  // One host: nobody makes room, and each slot freed goes to the client that has waited longest, which keeps it.
  std::vector<int> held = TakeEverySlot(runner, {{2, true}, {2, true}, {2, true}, {2, true}});
  std::vector<int> waiting;
  for (int i = 0; i < 3; ++i) {
    waiting.push_back(ConnectFromHost(2, runner.Port()));
    ASSERT_GE(waiting.back(), 0);
    ASSERT_TRUE(SendText(waiting.back(), kUnderWay));
    ASSERT_TRUE(WaitFor([&] { return runner.Manager().WaitingClients() == waiting.size(); }));
  }
  for (size_t next = 0; next < waiting.size(); ++next) {
    close(held[next]);
    EXPECT_TRUE(WaitFor([&] { return Served(runner.Manager(), waiting[next]); })) << "waiting client " << next;
    EXPECT_EQ(runner.Manager().WaitingClients(), waiting.size() - next - 1);
    for (size_t later = next + 1; later < waiting.size(); ++later) {
      EXPECT_FALSE(Served(runner.Manager(), waiting[later])) << "waiting client " << later;
    }
  }
  for (size_t i = waiting.size(); i < held.size(); ++i) close(held[i]);
  for (int fd : waiting) close(fd);
}

TEST(HttpConnectionShares, AFullLineGivesAPlaceToAHostHoldingTwoFewerElseTheNewcomerIsRefusedAtOnce) {
  struct Case {
    const char* name;
    std::vector<Held> held;     // every slot
    std::vector<int> waiting;   // the line, full, in the order they came
    int newcomer;               // its host
    const char* heard;          // what the newcomer hears ("" while it waits; null: served)
    int gaveWay;                // index of the waiter that gave its place (503), -1: none
    size_t stillWaiting;        // once settled
  };
  const Case cases[] = {
      {"a host holding every slot and the line: its newcomer is refused at once",
       {{2, true}, {2, true}}, {2, 2}, 2, ReplyConnectionsBusy, -1, 2},
      // Its slot, once it has been answered, goes to the first waiting.
      {"beside it another host's newcomer is served", {{2, true}, {2, true}}, {2, 2}, 3, nullptr, -1, 1},
      {"a host within its share of the slots takes the newest place of one holding two more",
       {{2, true}, {3, true}}, {2, 2}, 3, "", 1, 2},
      {"one place more only: the newcomer is refused at once", {{2, true}, {3, true}}, {2, 3}, 4, ReplyConnectionsBusy,
       -1, 2},
  };
  HTTPConnectionLimits limits = ShareLimits();
  // Long enough that a refusal after the wait is never taken for one at once.
  limits.slotWaitNs = 300LL * 1000000000LL;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpDevice device;
    ServiceRunner runner(&device, limits, 2);
    runner.Manager().SetMaxWaiting(c.waiting.size());
    std::vector<int> held = TakeEverySlot(runner, c.held);
    std::vector<int> waiting;
    for (int host : c.waiting) {
      waiting.push_back(ConnectFromHost(host, runner.Port()));
      ASSERT_GE(waiting.back(), 0);
      ASSERT_TRUE(SendText(waiting.back(), kUnderWay));
      ASSERT_TRUE(WaitFor([&] { return runner.Manager().WaitingClients() == waiting.size(); }));
    }
    const int newcomer = ConnectFromHost(c.newcomer, runner.Port());
    ASSERT_GE(newcomer, 0);
    ASSERT_TRUE(SendText(newcomer, "GET /getinfo HTTP/1.0\r\n\r\n"));
    if (c.heard == nullptr) {
      // Room made: the host's oldest connection is cut for it.
      EXPECT_EQ(ReadUntilClose(newcomer), kInfo);
      EXPECT_EQ(ReadUntilClose(held[0]), "");
    } else if (*c.heard != '\0') {
      EXPECT_EQ(ReadUntilClose(newcomer), c.heard);
    } else {
      EXPECT_TRUE(WaitFor([&] { return HasData(waiting[static_cast<size_t>(c.gaveWay)]); }));
      EXPECT_FALSE(HasData(newcomer));
    }
    for (size_t i = 0; i < waiting.size(); ++i) {
      if (static_cast<int>(i) == c.gaveWay) {
        EXPECT_EQ(ReadUntilClose(waiting[i]), ReplyConnectionsBusy);
      } else {
        EXPECT_FALSE(HasData(waiting[i])) << "waiting client " << i;
      }
    }
    EXPECT_TRUE(WaitFor([&] { return runner.Manager().WaitingClients() == c.stillWaiting; }));
    close(newcomer);
    for (int fd : held) close(fd);
    for (int fd : waiting) close(fd);
  }
}

}  // namespace
