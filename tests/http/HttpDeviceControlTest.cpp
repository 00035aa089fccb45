// Configuration and device control commands with the device's end, stop, reset and signals recorded by the fake:
// what each answers, what it asks of the device, and that end-of-process actions follow their sent "OK".
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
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
  const std::string two = "<Commands><Command CommandType=\"A\"/><Command CommandType=\"B\"/></Commands>";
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
      {Post("Commands", two), ReplyOk, {"generic A", "generic B"}},
      // The list is acknowledged at once; an empty, unreadable or rootless body runs nothing.
      {Post("COMMANDS", "<Commands/>"), ReplyOk, {}},
      {Post("Commands", "not xml"), ReplyOk, {}},
      {Post("Commands", "<!-- no element -->"), ReplyOk, {}},
      {"POST /Commands HTTP/1.0\r\n\r\n", ReplyOk, {}},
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

TEST_F(HttpDeviceControl, KillProcessSignalsOnlyTheProcessItNames) {
  // A program of a name no other process has: a copy of sleep, in a folder of its own (the root prefix stays
  // empty: process lookups read the real /proc).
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

  const ControlCase refused[] = {
      {Get("dbgkillprocess?name=nosuchprocessx"), ReplyNok, {}},
      {Get("dbgkillprocess?name=.*"), ReplyNok, {}},
      {Get("dbgkillprocess?name=" + std::string(16, 'a')), ReplyNok, {}},
      {Get("dbgkillprocess?name=" + name + "&signal=65"), ReplyNok, {}},
      {Get("dbgkillprocess?name=" + name + "&signal=-1"), ReplyNok, {}},
      {Get("dbgkillprocess?name=../" + name), ReplyNok, {}},
      {Get("dbgkillprocess?signal=0"), ReplyOk, {"signal watchers 0"}},
  };
  for (const ControlCase& c : refused) {
    EXPECT_EQ(Exchange(port_, c.request), c.reply) << c.request;
    EXPECT_EQ(CallsAfter(c.calls.size()), c.calls) << c.request;
  }
  EXPECT_TRUE(FindProcessByName(name.c_str(), child));  // untouched so far

  // Naming the application's own process signals it through the device, after the answer.
  device_.ownPid = child;
  EXPECT_EQ(Exchange(port_, Get("dbgkillprocess?name=" + name)), ReplyOk);
  EXPECT_EQ(CallsAfter(1), std::vector<std::string>({"signal self 9"}));
  device_.ownPid = 0;
  EXPECT_EQ(Exchange(port_, Get("dbgkillprocess?name=" + name + "&signal=15")), ReplyOk);
  EXPECT_EQ(WaitChildExitCode(child), 128 + 15);
  unlink(program.c_str());
  rmdir(folder);
}

}  // namespace
