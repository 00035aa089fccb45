// What the program says about a client is that client's line, whichever thread says it: a connection's sending
// stopped by another client's answers filling its list, or by another thread's judgement (the budget, a time-out), is
// written or counted for the stopped connection's host, never for the asker, however much of its share the asker
// has spent. The real connections (not started: the far end is never read) and the process logger with the
// product's shares, on a manual clock. After every step, each stopped connection's line is written (a host's stops
// are few, within its share) and no summary counts a stop for anybody.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LogSettle.h"
#include "PropertyCheck.h"
#include "TempRoot.h"
#include "foundation/LogClientScope.h"
#include "foundation/LogEvent.h"
#include "foundation/ManualTimeSource.h"
#include "messaging/Comm.h"

namespace {

constexpr int64_t kSecondNs = 1000000000LL;

// The process logger with the product's shares on the case's clock, given back as the other tests find it.
class ProductShares {
 public:
  explicit ProductShares(LogCapture& capture) : capture_(capture) {
    Logger::GetInstance()->SetRepeatLimits(LogRepeatLimits());
  }
  ~ProductShares() {
    LogRepeatLimits unbounded;
    unbounded.linesPerCause = SIZE_MAX;
    unbounded.linesPerClient = SIZE_MAX;
    Logger::GetInstance()->SetRepeatLimits(unbounded);
    // The writer leaves any wait on the case's clock before the clock goes.
    Written("case ends");
  }
  // The program's own line; once it is written, so is every record queued before it.
  bool Written(const std::string& text) {
    LogEvent("CommStopLinePropertyTest.cpp", 1, "system", -1, "Own", LogTypeEvent, 0, "%s", text.c_str());
    for (int waited = 0; waited < 10000; ++waited) {
      for (const LogRecord& record : capture_.Records()) {
        if (record.module == "Own" && record.freeText == text) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

 private:
  LogCapture& capture_;
};

}  // namespace

TEST(CommStopLineProperty, AStoppedSendingIsTheStoppedClientsLineNeverTheAskers) {
  static const char* const kSpent[] = {"spent a %d", "spent b %d", "spent c %d"};
  CheckProperty(60, [] {
    LogCapture& capture = SettledLogCapture();
    ManualTimeSource clock(1765280200LL * kSecondNs);
    ScopedClock scoped(&clock);
    ProductShares shares(capture);
    const int hosts = *rc::gen::inRange(2, 5);
    struct Connection {
      std::string host;
      int peer = -1;
      std::unique_ptr<Comm> comm;
    };
    std::vector<Connection> connections;
    const int count = *rc::gen::inRange(1, 7);
    for (int i = 0; i < count; ++i) {
      int pair[2];
      RC_ASSERT(socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0);
      Comm::Params params;
      params.socket = pair[0];
      params.id = static_cast<uint64_t>(i + 1);
      params.peerAddress = "10.0.0." + std::to_string(*rc::gen::inRange(1, hosts + 1));
      params.peerPort = 1000 + i;
      params.queuedTexts = *rc::gen::inRange<size_t>(1, 5);
      params.queuedBytes = 1u << 20;
      connections.push_back(Connection{params.peerAddress, pair[1], std::make_unique<Comm>(params)});
    }
    int marks = 0;
    const auto check = [&] {
      RC_ASSERT(shares.Written("mark " + std::to_string(++marks)));
      const std::vector<LogRecord> records = capture.Records();
      for (const Connection& connection : connections) {
        if (connection.comm->Reachable()) continue;
        const std::string name = connection.comm->LogName();
        bool written = false;
        for (const LogRecord& record : records) {
          written = written || record.freeText.find(" for " + name + ": sending stopped") != std::string::npos ||
                    record.freeText.find("Sending to " + name + " stopped") != std::string::npos;
        }
        if (!written) RC_FAIL("the stop of " + name + " is not written");
      }
      for (const LogRecord& record : records) {
        if (record.event.name == Logger::kLinesLeftOut && record.freeText.find("(Comm.cpp)") != std::string::npos) {
          RC_FAIL("a stop was left out: " + record.freeText);
        }
      }
    };
    const int steps = *rc::gen::inRange(1, 40);
    for (int step = 0; step < steps; ++step) {
      // The asker is another host, one that may spend its share; the stopped ones only ever stop.
      const std::string asker = "10.0.1." + std::to_string(*rc::gen::inRange(1, hosts + 1));
      auto scope = std::make_unique<LogClientScope>(asker);
      const int action = *rc::gen::inRange(0, 6);
      Connection& target = connections[static_cast<size_t>(*rc::gen::inRange(0, count))];
      if (action < 2) {
        // The asker spends some of its share: of a cause, around a cause's share, of three, around its own.
        const int lines = *rc::gen::element(1, 19, 20, 21, 59, 60, 61);
        for (int i = 0; i < lines; ++i) {
          LogEvent("CommStopLinePropertyTest.cpp", 1, "system", -1, "Asker", LogTypeEvent, 0, kSpent[i % 3], i);
        }
      } else if (action < 4) {
        // Answers of the asker's requests reach the connection, around its list's bound.
        const int answers = *rc::gen::inRange(1, 7);
        for (int i = 0; i < answers; ++i) {
          target.comm->Queue(std::make_shared<const std::string>("<VNX><State /></VNX>"), VnxLiveKind::kOther, false);
        }
      } else if (action < 5) {
        // Another judgement stops it, on the asker's thread (the shared budget's, say).
        target.comm->StopSending("Sending to " + target.comm->LogName() + " stopped: the budget is spent");
      } else {
        const std::vector<int64_t> advances = {kSecondNs, 59 * kSecondNs, 60 * kSecondNs, 61 * kSecondNs};
        clock.Advance(*rc::gen::elementOf(advances));
      }
      scope.reset();
      check();
    }
    for (Connection& connection : connections) {
      connection.comm.reset();
      close(connection.peer);
    }
  });
}
