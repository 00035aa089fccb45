// The demo as `make demo` runs it (scripts/demo.sh over the built program) in a temporary root on free ports: it says
// how fast its clock runs, at pace 1 the device's UTC time keeps to the wall clock, a taken port or a root a demo or
// program runs in is named before anything starts (also before make demo builds), and the program is started again
// after an end it asked for, with its reason.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "AppProcess.h"
#include "LoopbackSocket.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "messaging/VnxDateTime.h"
#include "vnxcat/VnxClient.h"

namespace {

using app_test::ReadAll;
using app_test::WaitUntil;

using app_test::kDeviceName;

// The build folder the program was built in: <build>/src/app/curbwarden.
std::string BuildFolder() {
  std::string program = CURBWARDEN_PROGRAM;
  const std::string tail = "/src/app/curbwarden";
  return program.substr(0, program.size() - tail.size());
}

// A listening socket on 127.0.0.1 at a port the kernel picks, as another program holding a port.
class Listener {
 public:
  Listener() : fd_(BindLoopback(SOCK_STREAM, &port_, 4)) {}
  ~Listener() {
    if (fd_ >= 0) close(fd_);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  int Port() const { return port_; }

 private:
  int port_ = -1;  // set by the descriptor's initialiser, so declared first
  int fd_ = -1;
};

// Whether something accepts connections on 127.0.0.1:port.
bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

size_t Count(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}

int64_t WallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class DemoScript : public app_test::DemoRootTest {
 protected:
  void TearDown() override {
    if (pid_ > 0 && !exited_) {
      kill(-pid_, SIGKILL);  // the script, the program and the client: one process group
      waitpid(pid_, nullptr, 0);
    }
    DemoRootTest::TearDown();
  }

  // Starts the demo script in its own process group; an empty pace leaves the script's default. The camera's video
  // goes to the port given, by default one the kernel chooses.
  void Start(const std::string& pace, int videoPort = 0) {
    httpPort_ = FreeProgramPort();
    ASSERT_GT(httpPort_, 0);
    output_ = base_ + "/demo.out";
    std::vector<std::string> env = {"DEMO_ROOT=" + root_, "DEMO_XML_PORT=" + std::to_string(port_),
                                    "DEMO_HTTP_PORT=" + std::to_string(httpPort_),
                                    "DEMO_VIDEO_PORT=" + std::to_string(videoPort), app_test::kSceneCache};
    std::vector<std::string> argv = {"/bin/bash", std::string(CURBWARDEN_SOURCE_DIR) + "/scripts/demo.sh",
                                     BuildFolder()};
    if (!pace.empty()) argv.push_back(pace);
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      setpgid(0, 0);
      int out = open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
      }
      for (std::string& e : env) putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    setpgid(pid_, pid_);
  }

  std::string Output() { return ReadAll(output_); }
  bool Printed(const std::string& text) { return Output().find(text) != std::string::npos; }
  // The banner's last line, printed once the root is laid out and its scene rendered (the "Root:" line before says
  // "Ctrl-C stops it" too).
  bool Rendered() { return Printed("Ctrl-C stops the application"); }

  // Stops the script as Ctrl-C does; its exit status within the bound, -1 when it still runs.
  int Stop(int seconds) {
    kill(pid_, SIGTERM);
    int status = 0;
    if (!WaitUntil(seconds, [&] { return waitpid(pid_, &status, WNOHANG) == pid_; })) return -1;
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Once the scene is rendered (slow on a loaded machine), the program gets a minute and a half to listen.
  bool Connect(VnxClient* client) {
    return WaitUntil(300, [&] { return Rendered(); }) &&
           WaitUntil(90, [&] { return client->Connect("127.0.0.1", port_); });
  }

  // The device's UTC time in milliseconds since the epoch, asked over XML-over-TCP; -1 without a usable answer.
  int64_t DeviceUtcMs(VnxClient* client) {
    if (!client->Send("<VNX source=\"clock\" dest=\"" + kDeviceName + "\"><ReqTime /></VNX>")) return -1;
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string text;
    while (std::chrono::steady_clock::now() < limit) {
      if (!client->Receive(&text, 200)) {
        if (client->TimedOut()) continue;
        return -1;
      }
      std::unique_ptr<IXML_Node> message(ImportXMLNode(text.c_str()));
      if (!message || message->GetNbChilds() == 0 || std::string("Time") != message->GetChild(0)->GetNameRef()) {
        continue;
      }
      SystemDateTime when;
      if (!ParseVnxDateTime(message->GetChild(0)->GetAttributeStringRef("value"), &when)) return -1;
      return VnxDateTimeToEpochMs(when, false);
    }
    return -1;
  }

  // The device's time and the wall clock just before the request and just after the reply.
  struct Reading {
    int64_t device = -1;
    int64_t wallBefore = 0;
    int64_t wallAfter = 0;
  };
  Reading Read(VnxClient* client) {
    Reading r;
    r.wallBefore = WallMs();
    r.device = DeviceUtcMs(client);
    r.wallAfter = WallMs();
    return r;
  }
  static constexpr int64_t kAheadMs = 2000;
  static constexpr int64_t kLagMs = 5000;

  std::string output_;
  int httpPort_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
};

// At pace 1 the device's clock is the wall clock, also after the scene has run a while: never ahead of it, and moving
// as fast. A clock running even twice as fast is 4 s ahead once the device's own clock has moved 8 s. It may lag a
// little on a loaded machine, where frames come late.
TEST_F(DemoScript, AtPaceOneTheDeviceClockKeepsToTheWallClock) {
  Start("1");
  VnxClient client;
  ASSERT_TRUE(Connect(&client)) << Output();
  EXPECT_TRUE(Printed("Clock: real time")) << Output();
  EXPECT_TRUE(Printed("the first incident shows about 100 s after the program starts")) << Output();

  const Reading first = Read(&client);
  ASSERT_GT(first.device, 0) << Output();
  Reading later = first;
  ASSERT_TRUE(WaitUntil(60, [&] {
    later = Read(&client);
    return later.device < 0 || later.device - first.device >= 8000;
  }));
  ASSERT_GT(later.device, 0) << Output();
  for (const Reading& r : {first, later}) {
    EXPECT_LE(r.device, r.wallAfter + kAheadMs) << "device " << r.device << " wall " << r.wallAfter;
    EXPECT_GE(r.device, r.wallBefore - kLagMs) << "device " << r.device << " wall " << r.wallBefore;
  }
  EXPECT_LE(later.device - first.device, later.wallAfter - first.wallBefore + kAheadMs);

  EXPECT_EQ(0, Stop(60)) << Output();
  EXPECT_TRUE(Printed("curbwarden exited with status 0")) << Output();
}

// The fast default says so before the scene is rendered, with what it means for a client (which waits pass faster,
// which stay real) and how to get the real clock, and that it empties its root, with the command that starts the
// program on it again; it tells the scene's render while it runs; the root it lays out holds the archive the README's
// restores name; a pace that is no whole number is refused before anything starts.
TEST_F(DemoScript, SaysItsClockAndItsEmptiedRootAndRefusesAnUnknownPace) {
  Start("");
  ASSERT_TRUE(WaitUntil(60, [&] { return Printed("2>&1\n"); })) << Output();
  for (const std::string& text :
       {std::string("Clock: 4 times faster than real time"), std::string("the first incident shows about 25 s"),
        std::string("run ahead of the wall clock"), std::string("Subscription timeouts (600 s last 150 s)"),
        std::string("the links' own\n       deadlines (an HTTP request's 10 s to arrive, an XML-over-TCP frame's pace) "
                    "are real time"),
        std::string("make demo PACE=1"),
        "Root:  " + root_ + " is emptied first", std::string("settings, masks, incidents and logs"),
        "CURBWARDEN_ROOT=" + root_ + " " + BuildFolder() + "/src/app/curbwarden >> " + root_ +
            "/curbwarden.out 2>&1"}) {
    EXPECT_TRUE(Printed(text)) << text << " in " << Output();
  }
  ASSERT_TRUE(WaitUntil(300, [&] { return Rendered(); })) << Output();
  // The render is told while it runs, before the banner that follows it.
  const size_t rendering = Output().find("\nScene: rendering " + std::string(CURBWARDEN_SOURCE_DIR) +
                                         "/tests/fixtures/scenes/demo_stop.scene with scenegen");
  EXPECT_LT(rendering, Output().find("\n       rendered in ")) << Output();
  EXPECT_LT(Output().find("\n       rendered in "), Output().find("Curbwarden on the simulated camera")) << Output();
  EXPECT_EQ(0, access((root_ + "/usr/local/packages/curbwarden/Workdir/BackUp/Manual/"
                               "BACKUP_ORBITANE_KWX_1.0.1-1_Manual_20240501_080130.tar.gz")
                          .c_str(),
                      F_OK));

  for (const char* pace : {"0", "fast", "1.5"}) {
    EXPECT_EQ(2, app_test::RunToEnd({"/bin/bash", std::string(CURBWARDEN_SOURCE_DIR) + "/scripts/demo.sh",
                                     BuildFolder(), pace},
                                    "DEMO_ROOT=" + root_, base_ + "/refused.out"))
        << pace;
    EXPECT_NE(std::string::npos, ReadAll(base_ + "/refused.out").find("whole number")) << pace;
  }
}

// A port somebody holds is refused before anything is laid out or started, naming the port, its holder (ss names
// this test's own process) and the setting that moves it, with a port that is free.
TEST_F(DemoScript, RefusesATakenPortSayingWhichByWhomAndHowToMoveIt) {
  const struct {
    const char* what;
    const char* variable;
  } cases[] = {{"XML-over-TCP", "DEMO_XML_PORT"}, {"HTTP", "DEMO_HTTP_PORT"}, {"video", "DEMO_VIDEO_PORT"}};
  for (const auto& c : cases) {
    Listener taken;
    ASSERT_GT(taken.Port(), 0);
    const int free = FreeProgramPort();
    int other = FreeProgramPort();
    if (other == free) other = FreeProgramPort();
    const std::string variable = c.variable;
    auto port = [&](const std::string& name, int otherwise) {
      return name + "=" + std::to_string(variable == name ? taken.Port() : otherwise);
    };
    const std::string out = base_ + "/taken.out";
    EXPECT_EQ(1, app_test::RunToEnd({"/usr/bin/env", "DEMO_ROOT=" + root_, port("DEMO_XML_PORT", free),
                                     port("DEMO_HTTP_PORT", other), port("DEMO_VIDEO_PORT", 0), "/bin/bash",
                                     std::string(CURBWARDEN_SOURCE_DIR) + "/scripts/demo.sh", BuildFolder()},
                                    "", out));
    const std::string said = ReadAll(out);
    for (const std::string& text :
         {std::string("the ") + c.what + " port " + std::to_string(taken.Port()) + " on 127.0.0.1 cannot be used",
          std::string("Address already in use (held by app_tests, pid ") + std::to_string(getpid()) + ")",
          std::string(c.variable) + "=", std::string("make demo")}) {
      EXPECT_NE(std::string::npos, said.find(text)) << text << " in " << said;
    }
    EXPECT_EQ(1u, Count(said, "cannot be used")) << said;
    EXPECT_EQ(std::string::npos, said.find("Clock:")) << said;
    EXPECT_NE(0, access((root_ + "/etc").c_str(), F_OK)) << "laid out before the ports were checked";
  }
}

// The check `make demo` runs before the dependencies and the build (scripts/demo-check.sh alone), so that it is told at
// once: a port somebody holds, a root whose lock a demo holds (this test, its pid in the lock), a root a program runs
// in (a relative CURBWARDEN_ROOT naming a folder inside the root), and all at once, each with one command that avoids
// all of it; nothing in the way passes silently. It lays nothing out.
TEST_F(DemoScript, TheCheckBeforeTheBuildTellsAPortOrRootInUseAndLaysOutNothing) {
  Listener taken;
  ASSERT_GT(taken.Port(), 0);
  const int xml = FreeProgramPort();
  int http = FreeProgramPort();
  if (http == xml) http = FreeProgramPort();
  const int lock = open((root_ + "/demo.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(lock, 0);
  const std::string self = std::to_string(getpid());
  ASSERT_EQ(static_cast<ssize_t>(self.size()), write(lock, self.data(), self.size()));
  // A process that runs in a part of the root, named from the folder it runs in.
  const pid_t program = fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    if (chdir(base_.c_str()) != 0) _exit(126);
    putenv(const_cast<char*>("CURBWARDEN_ROOT=root/usr"));
    execl("/bin/sleep", "sleep", "300", static_cast<char*>(nullptr));
    _exit(127);
  }
  bool stopped = false;
  auto stopProgram = [&] {
    if (stopped) return;
    kill(program, SIGKILL);
    waitpid(program, nullptr, 0);
    stopped = true;
  };
  ASSERT_TRUE(WaitUntil(10, [&] {
    return ReadAll("/proc/" + std::to_string(program) + "/environ").find("CURBWARDEN_ROOT=") != std::string::npos;
  }));

  const std::string demoLocked = "a demo, pid " + self;
  const std::string programRuns = "sleep, pid " + std::to_string(program);
  const std::string instead = "DEMO_ROOT=" + root_ + "-2 make demo";
  const struct {
    bool portTaken, locked, running;
    int status;
    std::vector<std::string> said;
  } cases[] = {
      // The program runs in the first cases only.
      {true, true, true, 1,
       {"cannot be used", "is in use (by " + demoLocked + "; " + programRuns + ")",
        "Choose others with DEMO_XML_PORT and DEMO_ROOT, for example:", instead}},
      {false, false, true, 1, {"the root " + root_ + " is in use (by " + programRuns + ")", instead}},
      {false, true, false, 1,
       {"the root " + root_ + " is in use (by " + demoLocked + "): a demo empties its root first.",
        "Choose another with DEMO_ROOT, for example:  " + instead}},
      {true, false, false, 1,
       {"the XML-over-TCP port " + std::to_string(taken.Port()) + " on 127.0.0.1 cannot be used",
        "Choose another with DEMO_XML_PORT, for example:  DEMO_XML_PORT="}},
      {false, false, false, 0, {}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(0, flock(lock, c.locked ? LOCK_EX | LOCK_NB : LOCK_UN));
    if (!c.running) stopProgram();
    const std::string out = base_ + "/check.out";
    EXPECT_EQ(c.status,
              app_test::RunToEnd({"/usr/bin/env", "DEMO_ROOT=" + root_,
                                  "DEMO_XML_PORT=" + std::to_string(c.portTaken ? taken.Port() : xml),
                                  "DEMO_HTTP_PORT=" + std::to_string(http), "DEMO_VIDEO_PORT=0", "/bin/bash",
                                  std::string(CURBWARDEN_SOURCE_DIR) + "/scripts/demo-check.sh"},
                                 "", out));
    const std::string said = ReadAll(out);
    if (c.said.empty()) {
      EXPECT_EQ("", said);
    }
    for (const std::string& text : c.said) EXPECT_NE(std::string::npos, said.find(text)) << text << " in " << said;
    EXPECT_EQ(c.portTaken ? 1u : 0u, Count(said, "cannot be used")) << said;
    EXPECT_EQ(c.locked || c.running ? 1u : 0u, Count(said, "DEMO_ROOT=")) << said;
    EXPECT_NE(0, access((root_ + "/etc").c_str(), F_OK)) << "laid out by the check";
  }
  stopProgram();
  close(lock);

  // Two taken ports side by side: each gets a port of its own in the command given.
  int held[2] = {-1, -1};
  int first = -1;
  for (int attempt = 0; attempt < 20 && held[1] < 0; ++attempt) {
    for (int& fd : held) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
    first = FreeProgramPort();
    for (int i = 0; i < 2; ++i) {
      held[i] = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<uint16_t>(first + i));
      if (bind(held[i], reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(held[i], 1) != 0) {
        close(held[i]);
        held[i] = -1;
        break;
      }
    }
  }
  ASSERT_GE(held[1], 0) << "no two free ports side by side";
  const std::string both = base_ + "/both.out";
  EXPECT_EQ(1, app_test::RunToEnd({"/usr/bin/env", "DEMO_ROOT=" + root_, "DEMO_XML_PORT=" + std::to_string(first),
                                   "DEMO_HTTP_PORT=" + std::to_string(first + 1), "DEMO_VIDEO_PORT=0", "/bin/bash",
                                   std::string(CURBWARDEN_SOURCE_DIR) + "/scripts/demo-check.sh"},
                                  "", both));
  for (int fd : held) close(fd);
  const std::string offered = ReadAll(both);
  const size_t xmlAt = offered.find("DEMO_XML_PORT=");
  const size_t httpAt = offered.find("DEMO_HTTP_PORT=");
  ASSERT_NE(std::string::npos, xmlAt) << offered;
  ASSERT_NE(std::string::npos, httpAt) << offered;
  const int xmlOffered = std::atoi(offered.c_str() + xmlAt + 14);
  EXPECT_GT(xmlOffered, first + 1) << offered;
  EXPECT_NE(xmlOffered, std::atoi(offered.c_str() + httpAt + 15)) << offered;

  // make demo runs the check before anything else, the dependencies and the build among them (-n: nothing runs).
  const std::string planned = base_ + "/make.out";
  ASSERT_EQ(0, app_test::RunToEnd({"make", "-n", "-C", CURBWARDEN_SOURCE_DIR, "demo", "DEMO_DIR=" + base_ + "/none"},
                                  "", planned));
  const std::string plan = ReadAll(planned);
  const size_t check = plan.find("scripts/demo-check.sh");
  ASSERT_NE(std::string::npos, check) << plan;
  for (const char* later : {"install-deps.sh demo", "cmake --build", "scripts/demo.sh"}) {
    EXPECT_LT(check, plan.find(later)) << later << " in " << plan;
    EXPECT_NE(std::string::npos, plan.find(later)) << later << " in " << plan;
  }
}

// A second demo on other ports, pointed at the root a demo runs in, is refused before it touches the root, naming the
// demo and its program and a root to choose instead; the first demo's root stays whole (its log, settings, mask and
// archive) and its program answers on. A program started by hand on the root, with no demo, is refused the same way,
// by the demo and by the layout alone.
TEST_F(DemoScript, ASecondDemoLeavesARunningDemosRootWholeAndSaysHowToChooseAnother) {
  Start("");
  VnxClient client;
  ASSERT_TRUE(Connect(&client)) << Output();
  const std::string package = root_ + "/usr/local/packages/curbwarden";
  const std::vector<std::string> kept = {
      package + "/localdata/" + kDeviceName + "/masque.xml", package + "/localdata/Config/communication.xml",
      package + "/Workdir/BackUp/Manual/BACKUP_ORBITANE_KWX_1.0.1-1_Manual_20240501_080130.tar.gz",
      root_ + "/curbwarden.out", root_ + "/scene/masque.xml"};
  ASSERT_TRUE(WaitUntil(30, [&] { return access(kept[1].c_str(), F_OK) == 0; })) << kept[1];
  for (const std::string& file : kept) ASSERT_EQ(0, access(file.c_str(), F_OK)) << file;
  const std::string logBefore = LogText();
  ASSERT_NE(std::string::npos, logBefore.find("Start of Application")) << logBefore;

  auto secondDemo = [&](const std::string& out) {
    const int xml = FreeProgramPort();
    int http = FreeProgramPort();
    if (http == xml) http = FreeProgramPort();
    // A demo that started after all runs until the bound (and stops as after Ctrl-C) instead of holding the test.
    return app_test::RunToEnd({"/usr/bin/timeout", "60", "/usr/bin/env", "DEMO_ROOT=" + root_,
                               "DEMO_XML_PORT=" + std::to_string(xml),
                               "DEMO_HTTP_PORT=" + std::to_string(http), "DEMO_VIDEO_PORT=0", "/bin/bash",
                               std::string(CURBWARDEN_SOURCE_DIR) + "/scripts/demo.sh", BuildFolder()},
                              "", out);
  };
  const std::string second = base_ + "/second.out";
  EXPECT_EQ(1, secondDemo(second));
  std::string said = ReadAll(second);
  for (const std::string& text :
       {"the root " + root_ + " is in use (by a demo, pid " + std::to_string(pid_) + "; curbwarden, pid ",
        "Choose another with DEMO_ROOT, for example:  DEMO_ROOT=" + root_ + "-2 make demo"}) {
    EXPECT_NE(std::string::npos, said.find(text)) << text << " in " << said;
  }
  EXPECT_EQ(std::string::npos, said.find("Clock:")) << said;
  for (const std::string& file : kept) EXPECT_EQ(0, access(file.c_str(), F_OK)) << file;
  EXPECT_EQ(0, LogText().compare(0, logBefore.size(), logBefore));
  const int64_t before = DeviceUtcMs(&client);
  EXPECT_GT(before, 0) << Output();
  EXPECT_TRUE(WaitUntil(30, [&] { return DeviceUtcMs(&client) > before; })) << Output();
  EXPECT_EQ(0, Stop(60)) << Output();
  EXPECT_TRUE(Printed("curbwarden exited with status 0")) << Output();

  app_test::Program byHand(root_);
  ASSERT_TRUE(WaitUntil(10, [&] {
    return ReadAll("/proc/" + std::to_string(byHand.Pid()) + "/environ").find("CURBWARDEN_ROOT=") !=
           std::string::npos;
  }));
  const std::string uses = "is in use (by curbwarden, pid " + std::to_string(byHand.Pid());
  EXPECT_EQ(1, secondDemo(second));
  said = ReadAll(second);
  EXPECT_NE(std::string::npos, said.find("the root " + root_ + " " + uses)) << said;
  const std::string layout = base_ + "/layout.out";
  EXPECT_EQ(1, app_test::RunToEnd({"/bin/bash", std::string(CURBWARDEN_SOURCE_DIR) + "/scripts/demo-root.sh", root_,
                                   BuildFolder() + "/tools/scenegen/scenegen",
                                   std::string(CURBWARDEN_SOURCE_DIR) + "/tests/fixtures/scenes/demo_stop.scene",
                                   std::to_string(port_), "4x", "frame"},
                                  "", layout));
  EXPECT_NE(std::string::npos, ReadAll(layout).find("demo-root.sh: " + root_ + " " + uses)) << ReadAll(layout);
  for (const std::string& file : kept) EXPECT_EQ(0, access(file.c_str(), F_OK)) << file;
  VnxClient next;
  EXPECT_TRUE(WaitUntil(90, [&] { return next.Connect("127.0.0.1", port_); })) << byHand.Output();
  byHand.Signal(SIGTERM);
  EXPECT_EQ(0, byHand.WaitExit(60)) << byHand.Output();
}

// The check a demo and its layout make before emptying a root, on folders in the test's own place: a copy of the
// check in a temporary tree (the tree it guards is then that copy) and a temporary home folder stand for the real
// ones, and "/" only meets the check, which changes nothing. Refused before anything is laid out (the demo's first
// step), naming the folder and why, with a root to choose instead, and left whole by the layout too: a folder of the
// user's own (a
// source tree with notes), "/", the home folder, the tree, a folder holding a running demo's root, a demo's root
// holding another being laid out (its lock held here) and a folder inside a running demo's root. Taken, and laid out:
// a new folder, an empty one, the root the demo ran in (marked by its layout), and that root without the mark, as a
// demo left it before layouts marked their roots.
TEST_F(DemoScript, OnlyAnEmptyFolderOrADemosRootIsTakenAndAnyOtherIsLeftWhole) {
  const std::string source = CURBWARDEN_SOURCE_DIR;
  const std::string tree = base_ + "/tree", home = base_ + "/home", mine = base_ + "/mine",
                    marked = base_ + "/marked", empty = base_ + "/empty";
  ASSERT_EQ(0, app_test::RunToEnd({"/bin/mkdir", "-p", tree + "/scripts", tree + "/.git", home, mine + "/.git",
                                   marked + "/inner", empty},
                                  "", "/dev/null"));
  ASSERT_EQ(0, app_test::RunToEnd({"/bin/cp", source + "/scripts/demo-check.sh", tree + "/scripts/"}, "", "/dev/null"));
  for (const std::string& file : {tree + "/.git/HEAD", home + "/.profile", mine + "/.git/HEAD", mine + "/notes"}) {
    std::ofstream(file) << "the user's own\n";
  }
  std::ofstream(marked + "/demo-root.txt") << "A demo's root\n";
  // A demo laying out a root inside the marked one: its lock, held by this test.
  const int inner = open((marked + "/inner/demo.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(inner, 0);
  ASSERT_EQ(0, flock(inner, LOCK_EX | LOCK_NB));
  auto files = [&](const std::string& folder) {
    const std::string listed = base_ + "/files.out";
    app_test::RunToEnd({"/usr/bin/find", folder, "-printf", "%p %s\\n"}, "", listed);
    return ReadAll(listed);
  };
  const std::string inHome = "HOME=" + home;
  auto check = [&](const std::string& folder, const std::string& out) {
    return app_test::RunToEnd({"/usr/bin/env", inHome, "DEMO_ROOT=" + folder, "DEMO_XML_PORT=0", "DEMO_HTTP_PORT=0",
                               "DEMO_VIDEO_PORT=0", "/bin/bash", tree + "/scripts/demo-check.sh"},
                              "", out);
  };
  auto layOut = [&](const std::string& folder, const std::string& out) {
    return app_test::RunToEnd({"/usr/bin/env", inHome, app_test::kSceneCache, "/bin/bash",
                               source + "/scripts/demo-root.sh", folder, CURBWARDEN_SCENEGEN,
                               source + "/tests/fixtures/scenes/demo_stop.scene", std::to_string(port_), "4x", "frame",
                               "0"},
                              "", out);
  };

  Start("");
  VnxClient client;
  ASSERT_TRUE(Connect(&client)) << Output();
  const std::string demo = "a demo in " + root_ + ", pid " + std::to_string(pid_);
  const std::string instead = "Choose another with DEMO_ROOT, for example:  DEMO_ROOT=";
  const struct {
    const char* what;
    std::string folder;
    bool laidOutToo;  // also offered to the layout, which must leave it whole
    std::vector<std::string> said;
  } refused[] = {
      {"the user's own", mine, true,
       {"the root " + mine + " is not a demo's: it holds \".git\" and \"notes\", and no demo laid it out",
        instead + tree + "/build/demo-root make demo"}},
      {"the file system's root", "/", false, {"the root / is not a demo's: it is the file system's root", instead}},
      {"the home folder", home, true, {"is not a demo's: it is the home folder", instead}},
      {"the tree", tree, false, {"is not a demo's: it is the source tree", instead}},
      {"holding a running demo's root", base_, false,
       {"the root " + base_ + " is in use (by ", demo, "it holds the home folder " + home, instead}},
      {"a demo's root holding one laid out", marked, true,
       {"the root " + marked + " is in use (by a demo in " + marked + "/inner)", instead + marked + "-2 make demo"}},
      {"inside a running demo's root", root_ + "/sub", true,
       {"the root " + root_ + "/sub is in use (by " + demo, "curbwarden, pid ",
        instead + tree + "/build/demo-root make demo"}},
  };
  const std::string out = base_ + "/check.out";
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    const std::string before = c.folder == "/" ? "" : files(c.folder);
    EXPECT_EQ(1, check(c.folder, out));
    const std::string said = ReadAll(out);
    for (const std::string& text : c.said) EXPECT_NE(std::string::npos, said.find(text)) << text << " in " << said;
    if (!c.laidOutToo) continue;
    EXPECT_EQ(1, layOut(c.folder, out));
    EXPECT_NE(std::string::npos, ReadAll(out).find("demo-root.sh: " + c.folder + " is ")) << ReadAll(out);
    EXPECT_EQ(before, files(c.folder));
  }
  close(inner);
  EXPECT_EQ(0, Stop(60)) << Output();

  const std::string laidOut = root_ + "/demo-root.txt";
  ASSERT_EQ(0, access(laidOut.c_str(), F_OK));
  const struct {
    const char* what;
    std::string folder;
    bool unmarked;  // its mark is taken away first
  } taken[] = {{"new", base_ + "/new", false},
               {"empty", empty, false},
               {"the demo's", root_, false},
               {"a demo's before the mark", root_, true}};
  for (const auto& c : taken) {
    SCOPED_TRACE(c.what);
    if (c.unmarked) {
      ASSERT_EQ(0, std::remove(laidOut.c_str()));
    }
    // The program's bus may end a moment after the demo.
    EXPECT_TRUE(WaitUntil(30, [&] { return check(c.folder, out) == 0; })) << ReadAll(out);
    EXPECT_EQ("", ReadAll(out));
  }
  ASSERT_EQ(0, access((root_ + "/curbwarden.out").c_str(), F_OK));
  for (const std::string& folder : {base_ + "/new", root_}) {
    EXPECT_EQ(0, layOut(folder, out)) << ReadAll(out);
    EXPECT_EQ(0, access((folder + "/demo-root.txt").c_str(), F_OK)) << folder;
    EXPECT_EQ(0, access((folder + "/etc/vuro/platform.conf").c_str(), F_OK)) << folder;
  }
  EXPECT_NE(0, access((root_ + "/curbwarden.out").c_str(), F_OK)) << "the demo's root was not emptied";
}

// Every pass of the scene shows its textured vehicles in looks the analysis has not seen: the platform takes a new
// render of the scene at each pass, and each pass gives an incident (the same frames again would give none).
TEST_F(DemoScript, EveryPassOfTheSceneGivesAnIncident) {
  Start("12");
  ASSERT_TRUE(WaitUntil(300, [&] { return Rendered(); })) << Output();
  const std::string capture = root_ + "/var/log/vuro/capture.log";
  ASSERT_TRUE(WaitUntil(240, [&] {
    return Count(Output(), "Incident Event=begin") >= 2 || Printed("exited with status");
  })) << Output() << ReadAll(capture);
  EXPECT_EQ(2u, Count(Output(), "Incident Event=begin")) << Output();
  EXPECT_NE(std::string::npos, ReadAll(capture).find("pass 2 begins at frame 1100")) << ReadAll(capture);
  // The link the platform reads names a later render, beside the root's link.
  char target[256] = {};
  ASSERT_GT(readlink((root_ + "/scene").c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(0u, std::string(target).find("scene.")) << target;
  EXPECT_NE("scene.0", std::string(target));
  EXPECT_EQ(0, access((root_ + "/scene/frames").c_str(), F_OK));
  EXPECT_EQ(0, Stop(60)) << Output();
}

// A setting that needs a restart (here the HTTP port) or a reset ends the program, as on the camera; the demo starts it
// again with the new files and says why, also naming the port the kernel chose for "http_port" 0, and after Ctrl-C it
// starts nothing. The command the demo gives starts the program again on its root with the settings kept.
// scripts/control.sh reaches the running program's platform on the way.
TEST_F(DemoScript, StartsTheProgramAgainAfterARestartItAskedForButNotAfterCtrlC) {
  Start("");
  VnxClient client;
  ASSERT_TRUE(Connect(&client)) << Output();
  EXPECT_TRUE(Printed("Video:         the camera's own video with the program's overlays, at the address in " + root_ +
                      "/var/log/vuro/video.log\n"))
      << Output();

  const std::string control = base_ + "/control.out";
  EXPECT_EQ(0, app_test::RunToEnd({"/bin/bash", std::string(CURBWARDEN_SOURCE_DIR) + "/scripts/control.sh", root_,
                                   "no-such-command 1"},
                                  "", control))
      << ReadAll(control);
  EXPECT_TRUE(WaitUntil(20, [&] {
    return ReadAll(root_ + "/var/log/vuro/platform.log").find("no-such-command 1") != std::string::npos;
  })) << ReadAll(root_ + "/var/log/vuro/platform.log");

  auto moveHttp = [&](VnxClient* through, int port) {
    return through->Send("<VNX source=\"test\" dest=\"" + kDeviceName +
                         "\"><SetConfig><Config><Pars Module=\"communication\"><Par Var=\"http_port\" Val=\"" +
                         std::to_string(port) + "\" Type=\"Int\" /></Pars></Config></SetConfig></VNX>");
  };
  // Port 0: the kernel chooses, and the demo names the port the program's log gives.
  ASSERT_TRUE(moveHttp(&client, 0));
  const std::string now = "HTTP now on 127.0.0.1:";
  ASSERT_TRUE(WaitUntil(120, [&] { return Printed(now); })) << Output();
  EXPECT_TRUE(Printed("curbwarden ended to start again (Due to SetConfig)")) << Output();
  const int chosen = std::atoi(Output().c_str() + Output().find(now) + now.size());
  EXPECT_GT(chosen, 0) << Output();
  EXPECT_TRUE(WaitUntil(60, [&] { return Accepts(chosen); })) << Output();
  VnxClient again;
  ASSERT_TRUE(WaitUntil(90, [&] { return again.Connect("127.0.0.1", port_); })) << Output();
  EXPECT_GT(DeviceUtcMs(&again), 0) << Output();

  // A reset deletes the log with the settings; the demo still tells why the program started again, and sets its ports.
  ASSERT_TRUE(again.Send("<VNX source=\"test\" dest=\"" + kDeviceName + "\"><ResetVexoSettings /></VNX>"));
  ASSERT_TRUE(WaitUntil(120, [&] { return Printed("the demo's ports are set again"); })) << Output();
  EXPECT_TRUE(Printed("curbwarden ended to start again (Due to ResetVexoSettings)")) << Output();
  VnxClient reset;
  ASSERT_TRUE(WaitUntil(90, [&] { return reset.Connect("127.0.0.1", port_); })) << Output();

  const int moved = FreeProgramPort();
  ASSERT_TRUE(moveHttp(&reset, moved));
  ASSERT_TRUE(WaitUntil(120, [&] { return Printed(now + std::to_string(moved) + "\n"); })) << Output();
  VnxClient third;
  ASSERT_TRUE(WaitUntil(90, [&] { return third.Connect("127.0.0.1", port_); })) << Output();
  EXPECT_TRUE(WaitUntil(60, [&] { return Accepts(moved); })) << Output();

  EXPECT_EQ(0, Stop(60)) << Output();
  EXPECT_TRUE(Printed("curbwarden exited with status 0")) << Output();
  EXPECT_EQ(3u, Count(Output(), "ended to start again")) << Output();
  EXPECT_EQ(1u, Count(Output(), now + std::to_string(moved) + "\n")) << Output();

  // The command the demo printed, as a user runs it from the top of the tree: the moved port is kept; Ctrl-C stops it.
  const std::string said = Output();
  const size_t at = said.find("CURBWARDEN_ROOT=");
  ASSERT_NE(std::string::npos, at) << said;
  const std::string command = said.substr(at, said.find('\n', at) - at);
  const pid_t byHand = fork();
  ASSERT_GE(byHand, 0);
  if (byHand == 0) {
    setpgid(0, 0);
    if (chdir(CURBWARDEN_SOURCE_DIR) != 0) _exit(126);
    execl("/bin/bash", "bash", "-c", ("exec env " + command).c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  EXPECT_TRUE(WaitUntil(90, [&] { return Accepts(moved); })) << ReadAll(root_ + "/curbwarden.out");
  kill(byHand, SIGINT);
  int status = -1;
  if (!WaitUntil(60, [&] { return waitpid(byHand, &status, WNOHANG) == byHand; })) {
    kill(byHand, SIGKILL);
    waitpid(byHand, &status, 0);
    ADD_FAILURE() << "Ctrl-C did not stop the program started by hand";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}


// Whether the process runs (a zombie has ended); read from /proc, so nothing is sent to it.
bool Alive(pid_t pid) {
  const std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The program's bus daemon: its child named "dbus-daemon"; -1 when it has none.
pid_t BusDaemonOf(pid_t program) {
  std::istringstream children(ReadAll("/proc/" + std::to_string(program) + "/task/" + std::to_string(program) +
                                      "/children"));
  for (pid_t child; children >> child;) {
    if (ReadAll("/proc/" + std::to_string(child) + "/comm") == "dbus-daemon\n") return child;
  }
  return -1;
}

// The log's records of type "Error" (its thirteenth field) in the text, one line each.
std::vector<std::string> ErrorRecords(const std::string& log) {
  std::vector<std::string> records;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string field;
    int read = 0;
    while (read < 13 && std::getline(fields, field, ';')) ++read;
    if (read == 13 && field == "Error") records.push_back(line);
  }
  return records;
}

// Ctrl-C in the demo's terminal sends SIGINT to its whole process group: the script, the program, the client. The
// platform's bus runs apart from it, so the program's ordered stop still reads the view from the streamer: the stored
// view area keeps the camera's size, and the next start on the root has only the two expected Error lines. The bus
// still never outlives the program: killed, it takes its bus with it.
TEST_F(DemoScript, CtrlCToTheWholeGroupKeepsTheStoredViewAreaAndTheNextStartClean) {
  const int video = FreeProgramPort();
  Start("", video);
  VnxClient client;
  ASSERT_TRUE(Connect(&client)) << Output();
  // The banner's address of the camera's video, where the platform serves it.
  EXPECT_TRUE(Printed("Video:         http://127.0.0.1:" + std::to_string(video) + "/   (open it in a browser"))
      << Output();
  EXPECT_TRUE(WaitUntil(30, [&] { return Accepts(video); })) << ReadAll(root_ + "/var/log/vuro/video.log");
  const std::string package = root_ + "/usr/local/packages/curbwarden";
  const std::string viewArea = package + "/Workdir/Temp/ViewArea1.xml";
  const std::string size = "Width=\"640\" Height=\"480\"";
  ASSERT_TRUE(WaitUntil(30, [&] { return ReadAll(viewArea).find(size) != std::string::npos; }))
      << ReadAll(viewArea);
  // The scene's mask is the active one: a view stored wrong would be a change of view at the next start.
  ASSERT_EQ(0, access((package + "/localdata/" + kDeviceName + "/masque.xml").c_str(), F_OK));

  ASSERT_EQ(0, kill(-pid_, SIGINT));
  int status = 0;
  ASSERT_TRUE(WaitUntil(60, [&] { return waitpid(pid_, &status, WNOHANG) == pid_; })) << Output();
  exited_ = true;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(Printed("curbwarden exited with status 0")) << Output();
  EXPECT_NE(std::string::npos, LogText().find("End of Application")) << LogText();
  EXPECT_NE(std::string::npos, ReadAll(viewArea).find(size)) << ReadAll(viewArea);

  const size_t before = LogText().size();
  app_test::Program again(root_);
  VnxClient next;
  ASSERT_TRUE(WaitUntil(90, [&] { return next.Connect("127.0.0.1", port_); })) << again.Output();
  // The last of the start's Error lines: the analysis learning the scene.
  ASSERT_TRUE(WaitUntil(60, [&] { return LogText().find("Failsafe=4.", before) != std::string::npos; }))
      << LogText().substr(before);
  const std::vector<std::string> errors = ErrorRecords(LogText().substr(before));
  EXPECT_EQ(2u, errors.size()) << LogText().substr(before);
  for (const std::string& error : errors) {
    EXPECT_TRUE(error.find("Initialization and Start of PTZ Manager Service") != std::string::npos ||
                error.find("Failsafe=4. 'Image Processing During Initialization'=1") != std::string::npos)
        << error;
  }
  EXPECT_EQ(std::string::npos, LogText().find("ViewArea Failsafe", before)) << LogText().substr(before);

  const pid_t daemon = BusDaemonOf(again.Pid());
  ASSERT_GT(daemon, 0);
  EXPECT_EQ(daemon, getsid(daemon)) << "the bus shares the program's session";
  again.Signal(SIGKILL);
  EXPECT_EQ(128 + SIGKILL, again.WaitExit(30));
  EXPECT_TRUE(WaitUntil(30, [&] { return !Alive(daemon); })) << "the bus outlived the killed program";
}

}  // namespace
