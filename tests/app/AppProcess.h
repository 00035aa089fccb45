// The built program as a user runs it, for the end-to-end tests: a temporary root laid out as the demo does,
// the program started there as a child process, other programs run to their end, and the application's log.
// One test thread; every wait is bounded and polls a condition.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "LoopbackSocket.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "vnxcat/VnxClient.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace app_test {

// The device name the program takes on the simulated platform: its default eth0 address.
const std::string kDeviceName = "020000000001";

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Polls until the condition holds or the deadline passes; whether it held.
inline bool WaitUntil(int seconds, const std::function<bool()>& condition) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Runs a program to its end with the given arguments and environment addition (in the folder when given); its
// exit status. Standard output and error go to the output file.
inline int RunToEnd(const std::vector<std::string>& argv, const std::string& env, const std::string& output,
                    const std::string& folder = "") {
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
    if (!env.empty()) putenv(const_cast<char*>(env.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Debian's python3, with python3-pil for the browser tests' pictures.
inline constexpr char kPython[] = "/usr/bin/python3";

// Debian's chromium; empty when it is not installed (scripts/deps/app-tests.txt).
inline std::string Chromium() {
  for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (access(candidate, X_OK) == 0) return candidate;
  }
  return "";
}

// The command line for RunToEnd of chromium, headless, taking a screenshot of the page at url in a window of the
// given size once waitMs have passed (a page with a live stream never finishes loading).
inline std::vector<std::string> ChromiumScreenshot(const std::string& chromium, const std::string& profile, int width,
                                                   int height, int waitMs, const std::string& shot,
                                                   const std::string& url) {
  return {chromium, "--headless", "--no-sandbox", "--disable-gpu", "--user-data-dir=" + profile,
          "--window-size=" + std::to_string(width) + "," + std::to_string(height),
          "--timeout=" + std::to_string(waitMs), "--screenshot=" + shot, url};
}

// The application in a root; killed when the test did not stop it.
class Program {
 public:
  explicit Program(const std::string& root, const std::vector<std::string>& extraArgs = {}) : root_(root) {
    env_ = "CURBWARDEN_ROOT=" + root;
    pid_ = fork();
    if (pid_ == 0) {
      int out = open((root + "/program.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
      }
      putenv(const_cast<char*>(env_.c_str()));
      std::vector<char*> args{const_cast<char*>(CURBWARDEN_PROGRAM)};
      for (const std::string& a : extraArgs) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(CURBWARDEN_PROGRAM, args.data());
      _exit(127);
    }
  }
  ~Program() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool Running() {
    if (exited_) return false;
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) Exited(status);
    return !exited_;
  }
  // The exit status once the program ended within the bound; -1 when it is still running.
  int WaitExit(int seconds) {
    WaitUntil(seconds, [this] { return !Running(); });
    return exited_ ? status_ : -1;
  }
  void Signal(int signo) { kill(pid_, signo); }
  pid_t Pid() const { return pid_; }
  std::string Output() { return ReadAll(root_ + "/program.out"); }

 private:
  void Exited(int status) {
    exited_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string root_;
  std::string env_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = -1;
};

// The next message from the device that satisfies accept, within the deadline; null when none came or the
// connection ended.
inline std::unique_ptr<IXML_Node> AwaitVnxMessage(VnxClient& client, const std::function<bool(IXML_Node*)>& accept,
                                                  int seconds) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::string text;
  while (std::chrono::steady_clock::now() < limit) {
    if (!client.Receive(&text, 200)) {
      if (client.TimedOut()) continue;
      return nullptr;
    }
    std::unique_ptr<IXML_Node> message(ImportXMLNode(text.c_str()));
    if (message && accept(message.get())) return message;
  }
  return nullptr;
}

// Rendered scenes are kept in the build tree and linked into each root (see scripts/demo-root.sh).
inline const std::string kSceneCache = std::string("SCENE_CACHE=") + CURBWARDEN_SCENE_CACHE;

// A temporary base folder with the root in it, removed after the test; a free port for XML-over-TCP.
class DemoRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/curbwarden-app-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr) << "no temporary root";
    base_ = pattern;
    root_ = base_ + "/root";
    ASSERT_EQ(0, mkdir(root_.c_str(), 0755));
    port_ = FreeProgramPort();
    ASSERT_GT(port_, 0);
  }
  void TearDown() override {
    if (!base_.empty()) RunToEnd({"/bin/rm", "-rf", base_}, "", "/dev/null");
  }
  // The demo's layout, with the given pacing and HTTP port (0: the kernel chooses), the scene of
  // tests/fixtures/scenes named (the demo's own by default) and the device's clock ("frame": it follows the frames).
  void LayOut(const std::string& pacing, int httpPort = 0, const std::string& scene = "demo_stop.scene",
              const std::string& clock = "frame") {
    ASSERT_EQ(0, RunToEnd({"/bin/bash", std::string(CURBWARDEN_SOURCE_DIR) + "/scripts/demo-root.sh", root_,
                           CURBWARDEN_SCENEGEN,
                           std::string(CURBWARDEN_SOURCE_DIR) + "/tests/fixtures/scenes/" + scene,
                           std::to_string(port_), pacing, clock, std::to_string(httpPort)},
                          kSceneCache, base_ + "/layout.out"))
        << ReadAll(base_ + "/layout.out");
  }
  // The HTTP port that the program names in the HTTP service's start record, once the record is in its log; 0
  // when the program ended or the record did not come within a minute.
  int WaitForHttpPort(Program& program) {
    const std::string record = "Starting HTTP service with PID=";
    const std::string address = "at http://127.0.0.1:";
    std::string log;
    WaitUntil(60, [&] {
      log = LogText();
      return log.find(record) != std::string::npos || !program.Running();
    });
    const size_t start = log.find(record);
    const size_t at = start == std::string::npos ? start : log.find(address, start);
    return at == std::string::npos ? 0 : std::atoi(log.c_str() + at + address.size());
  }
  // Ends a program that still runs with SIGTERM, expecting its ordinary exit, and forgets it.
  void StopProgram(std::unique_ptr<Program>& program) {
    if (program && program->Running()) {
      program->Signal(SIGTERM);
      EXPECT_EQ(0, program->WaitExit(60)) << program->Output();
    }
    program.reset();
  }
  // Writes one line to the platform's control FIFO once the platform reads it.
  bool Control(const std::string& line) {
    const std::string fifo = root_ + "/var/run/vuro/control";
    int fd = -1;
    WaitUntil(60, [&] { return (fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; });
    if (fd < 0) return false;
    const std::string text = line + "\n";
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return written;
  }
  // Every log file of the application, concatenated.
  std::string LogText() {
    std::string all;
    std::string folder = root_ + "/usr/local/packages/curbwarden/Workdir/Logs";
    std::unique_ptr<FILE, int (*)(FILE*)> list(popen(("ls " + folder + " 2>/dev/null").c_str(), "r"), pclose);
    char name[256];
    while (list && fgets(name, sizeof name, list.get())) {
      std::string file(name);
      if (!file.empty() && file.back() == '\n') file.pop_back();
      all += ReadAll(folder + "/" + file);
    }
    return all;
  }

  std::string base_;
  std::string root_;
  int port_ = -1;
};

// A demo root with the program on it, stopped with SIGTERM at the end of each test.
class DemoProgramTest : public DemoRootTest {
 protected:
  void TearDown() override {
    StopProgram(program_);
    DemoRootTest::TearDown();
  }
  // Lays the demo out at the 4x pace with HTTP on a port the kernel chooses and the given clock, starts the
  // program and reads that port from its start record.
  void StartOnDemo(const std::string& clock = "frame") {
    LayOut("4x", 0, "demo_stop.scene", clock);
    program_ = std::make_unique<Program>(root_);
    httpPort_ = WaitForHttpPort(*program_);
    ASSERT_GT(httpPort_, 0) << program_->Output();
  }

  std::unique_ptr<Program> program_;
  int httpPort_ = 0;  // 0 before StartOnDemo
};

}  // namespace app_test
