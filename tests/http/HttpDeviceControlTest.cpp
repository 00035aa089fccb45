// Configuration and device control commands with the device's end, stop, reset and signals recorded by the fake:
// what each answers, what it asks of the device, and that end-of-process actions follow their sent "OK".
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "HttpReceiver.h"
#include "HttpTestSupport.h"
#include "foundation/ChildProcess.h"
#include "foundation/ProcessByName.h"
#include "http/HttpReplies.h"

namespace {

std::string Post(const std::string& path, const std::string& body) {
  return "POST /" + path + " HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Get(const std::string& path) { return "GET /" + path + " HTTP/1.0\r\n\r\n"; }

class HttpDeviceControl : public ::testing::Test {
 protected:
  void SetUp() override { port_ = runner_.Port(); }
  // The calls once count of them arrived (actions that follow a reply come after it).
  std::vector<std::string> CallsAfter(size_t count) {
    WaitFor([&] { return device_.Calls().size() >= count; });
    std::vector<std::string> calls = device_.Calls();
    {
      std::lock_guard<std::mutex> lock(device_.callsMutex);
      device_.calls.clear();
    }
    return calls;
  }

  FakeHttpDevice device_;
  ServiceRunner runner_{&device_};
  int port_ = 0;
};

struct ControlCase {
  std::string request;
  std::string reply;
  std::vector<std::string> calls;
};

TEST_F(HttpDeviceControl, CommandsAnswerAndAskTheDevice) {
  const std::string two =
      "<Commands><Command CommandType=\"CreateBackUp\"/><Command CommandType=\"DeleteFile\"/></Commands>";
  const ControlCase cases[] = {
      {Get("reboot?type=software"), ReplyOk, {"end REBOOT_TYPE_SOFTWARE"}},
      {Get("reboot?type=factory"), ReplyOk, {"reset 1", "stop REBOOT_TYPE_FACTORY"}},
      {Get("reboot?type=hardware"), ReplyNok, {}},
      {Get("reboot"), ReplyNok, {}},
      {Get("reset?type=softfactory"), ReplyOk, {"reset 0", "end Reset"}},
      {Get("reset?type=HardFactory"), ReplyOk, {"reset 1", "end Reset"}},
      {Get("reset?type=other"), ReplyNok, {}},
      // Without a counter "command" has nothing to reset ("OK"); the word of its own says it could not.
      {Get("command?type=resetsoftrebootcnt"), ReplyOk, {"counter"}},
      {Get("command?type=resetcameramotion"), ReplyNok, {}},
      {Get("resetcameramotion"), ReplyNok, {}},
      {Get("resetsoftrebootcnt"), ReplyNok, {"counter"}},
      {Post("setconfig", "<Config><Pars Module=\"image\"/></Config>"), ReplyOk, {"apply 1", "datapush"}},
      {Post("setconfig", "<Config/>"), ReplyNok, {"datapush"}},
      {Post("setconfig", "<Config>"), ReplyNok, {"datapush"}},
      {"POST /setconfig HTTP/1.0\r\n\r\n", ReplyNok, {"datapush"}},
      {Get("setconfig"), ReplyUnknown, {}},
      {Post("Commands", two), ReplyOk, {"generic CreateBackUp", "generic DeleteFile"}},
      // The list is acknowledged before it runs, so one that would run nothing of what it asks is refused whole:
      // an empty, unreadable or rootless body, a command as the element's name, a child without a type or with one
      // nobody registered.
      {Post("COMMANDS", "<Commands/>"), ReplyNok, {}},
      {Post("Commands", "not xml"), ReplyNok, {}},
      {Post("Commands", "<!-- no element -->"), ReplyNok, {}},
      {"POST /Commands HTTP/1.0\r\n\r\n", ReplyNok, {}},
      {Post("Commands", "<CreateBackUp />"), ReplyNok, {}},
      {Post("Commands", "<Commands><CreateBackUp /></Commands>"), ReplyNok, {}},
      {Post("Commands", "<Commands><Command CommandType=\"CreateBackUp\"/><Command CommandType=\"Backup\"/>"
                        "</Commands>"),
       ReplyNok,
       {}},
      {Get("getvncloudjson"), "HTTP/1.0 200 OK\r\nContent-Length: 16\r\nContent-type: text/plain\r\n\r\n<TemplateList />",
       {}},
      {Get("getconfig"),
       "HTTP/1.0 200 OK\r\nContent-Length: 48\r\nContent-type: text/plain\r\n\r\n<Config><Pars Module=\"communication\" "
       "/></Config>",
       {}},
  };
  for (const ControlCase& c : cases) {
    EXPECT_EQ(Exchange(port_, c.request), c.reply) << c.request;
    EXPECT_EQ(CallsAfter(c.calls.size()), c.calls) << c.request;
  }
  device_.hasRebootCounter = true;
  EXPECT_EQ(Exchange(port_, Get("command?type=resetsoftrebootcnt")), ReplyOk);
  EXPECT_EQ(Exchange(port_, Get("resetsoftrebootcnt")), ReplyOk);
  EXPECT_EQ(CallsAfter(2), std::vector<std::string>({"counter", "counter"}));
  // A command the device can already tell would not be carried out (a delete of an archive that is not there)
  // refuses the list whole: an "OK" would say it was done, and the client cannot be told later. Nothing runs.
  device_.judged = "DeleteFile: No backup BACKUP_x.tar.gz in Manual";
  EXPECT_EQ(Exchange(port_, Post("Commands", two)), ReplyNok);
  device_.judged = "";
  EXPECT_EQ(Exchange(port_, Post("Commands", two)), ReplyOk);
  EXPECT_EQ(CallsAfter(2), std::vector<std::string>({"generic CreateBackUp", "generic DeleteFile"}));
}

TEST_F(HttpDeviceControl, CompleteBodiesAreHandledWithinASharedBudgetAndAnnouncementsHoldNone) {
  // Clients that announce the largest body and send a few bytes of it hold no share of the budget.
  std::vector<int> announcers;
  for (int i = 0; i < 8; ++i) {
    announcers.push_back(ConnectTo(port_));
    ASSERT_TRUE(SendText(announcers.back(), "POST /setconfig HTTP/1.0\r\nContent-Length: 1048576\r\n\r\n<Config>"));
  }
  // Bodies of the largest size, each parsed into 60000 elements: three fit in the budget at once, a fourth does
  // not (each is charged its length and one byte).
  constexpr size_t kLargest = 1048576;
  std::string body = "<Config>";
  for (int i = 0; i < 60000; ++i) body += "<Pars/>";
  const std::string end = "</Pad></Config>";
  body += "<Pad>" + std::string(kLargest - body.size() - 5 - end.size(), 'x') + end;
  ASSERT_EQ(body.size(), kLargest);
  static_assert(4 * static_cast<int64_t>(kLargest + 1) > HTTPCommManager::kBodyBudgetBytes, "a fourth must not fit");
  device_.holdApply = true;
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 12; ++c) {
    clients.emplace_back([&] {
      if (Exchange(port_, Post("setconfig", body)) == ReplyOk) ++answered;
    });
  }
  ASSERT_TRUE(WaitFor([&] { return device_.applying.load() >= 3; }));
  EXPECT_LE(runner_.Manager().BodyBytesHeld(), HTTPCommManager::kBodyBudgetBytes);
  device_.holdApply = false;
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(answered.load(), 12);
  EXPECT_EQ(device_.mostApplying.load(), 3);
  EXPECT_EQ(runner_.Manager().BodyBytesHeld(), 0);
  for (int fd : announcers) close(fd);
}

TEST(HttpAnswerBudget, AnswersWaitingForClientsThatDoNotReadShareABudget) {
  // A configuration of 12 MiB: two answers wait for their clients within the budget, a third does not fit.
  FakeHttpDevice device;
  device.config = "<Config><Pad>" + std::string(12 << 20, 'x') + "</Pad></Config>";
  ServiceRunner runner(&device);
  int port = runner.Port();
  std::vector<int> stuck;
  for (int i = 0; i < 2; ++i) {
    stuck.push_back(ConnectTo(port));
    ASSERT_TRUE(SendText(stuck.back(), Get("getconfig")));
    // The first bytes show that the answer is queued.
    struct pollfd p = {stuck.back(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, kSilentMs), 1);
  }
  EXPECT_EQ(Exchange(port, Get("getconfig")), ReplyNok);
  // Clients that leave give their share back.
  for (int fd : stuck) close(fd);
  ASSERT_TRUE(WaitFor([&] { return runner.Manager().ConnectionCount() == 0; }));
  std::string whole = Exchange(port, Get("getconfig"));
  EXPECT_EQ(whole.rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
  EXPECT_GT(whole.size(), device.config.size());
}

TEST_F(HttpDeviceControl, ARestartingConfigurationEndsTheProcessOnlyAfterItsOkLeft) {
  HttpReceiver receiver;
  ASSERT_EQ(Exchange(port_, Get("subscription?IPAddress=127.0.0.1&Port=" + std::to_string(receiver.Port()) +
                                "&mode=CONFIG")),
            ReplyOk);
  device_.restartOnApply = true;
  int fd = ConnectTo(port_);
  SendText(fd, Post("setconfig", "<Config><Pars Module=\"communication\"/></Config>"));
  // The client reads nothing until the process is asked to end: by then the answer has been sent and closed.
  EXPECT_EQ(CallsAfter(2), std::vector<std::string>({"apply 1", "end SetConfig"}));
  EXPECT_EQ(ReadUntilClose(fd), ReplyOk);
  close(fd);
  ASSERT_TRUE(receiver.WaitForCount(1));
  EXPECT_EQ(receiver.Lines(), std::vector<std::string>({"POST /configupdate HTTP/1.1"}));
}

TEST_F(HttpDeviceControl, KillProcessSignalsTheApplicationItselfAndAsksThePlatformForAnyOther) {
  // A host process of a name no other process has: a copy of sleep, in a folder of its own. The handler never
  // looks it up or signals it: only the platform is asked, by name.
  char folder[] = "/tmp/cwkill-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string name = "cwkill" + std::to_string(getpid() % 100000);
  const std::string program = std::string(folder) + "/" + name;
  {
    std::ifstream in("/bin/sleep", std::ios::binary);
    std::ofstream out(program, std::ios::binary);
    out << in.rdbuf();
  }
  chmod(program.c_str(), 0755);
  pid_t child = SpawnWithPipes1Arg(program.c_str(), "30", nullptr, nullptr);
  ASSERT_GT(child, 0);
  ASSERT_TRUE(WaitFor([&] { return FindProcessByName(name.c_str(), child); }));

  const ControlCase cases[] = {
      {Get("dbgkillprocess?name=" + std::string(16, 'a')), ReplyNok, {}},
      {Get("dbgkillprocess?name=" + name + "&signal=65"), ReplyNok, {}},
      {Get("dbgkillprocess?name=" + name + "&signal=-1"), ReplyNok, {}},
      {Get("dbgkillprocess?name=../" + name), ReplyNok, {}},
      {Get("dbgkillprocess?signal=0"), ReplyOk, {"signal watchers 0"}},
      // The platform has no process of that name (a name, not a pattern).
      {Get("dbgkillprocess?name=nosuchprocessx"), ReplyNok, {"signal nosuchprocessx 9"}},
      {Get("dbgkillprocess?name=.*"), ReplyNok, {"signal .* 9"}},
      {Get("dbgkillprocess?name=" + name + "&signal=15"), ReplyNok, {"signal " + name + " 15"}},
      // The application's own name: the answer first, then the signal to the application itself.
      {Get("dbgkillprocess?name=" + device_.ownName), ReplyOk, {"signal self 9"}},
  };
  for (const ControlCase& c : cases) {
    EXPECT_EQ(Exchange(port_, c.request), c.reply) << c.request;
    EXPECT_EQ(CallsAfter(c.calls.size()), c.calls) << c.request;
  }
  device_.processesFound = true;
  EXPECT_EQ(Exchange(port_, Get("dbgkillprocess?name=" + name + "&signal=15")), ReplyOk);
  EXPECT_EQ(CallsAfter(1), std::vector<std::string>({"signal " + name + " 15"}));
  // Whatever the platform answered, the host process was never signalled.
  EXPECT_EQ(waitpid(child, nullptr, WNOHANG), 0);
  kill(child, SIGKILL);
  EXPECT_EQ(WaitChildExitCode(child), 128 + SIGKILL);
  unlink(program.c_str());
  rmdir(folder);
}

}  // namespace
