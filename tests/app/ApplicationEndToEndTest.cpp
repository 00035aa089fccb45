// The built program as a user runs it: a root laid out as the demo does, the simulated camera's frame clock
// running the scene many times faster than real time, XML-over-TCP on a free port, signals from outside, a data-push
// endpoint on 127.0.0.1.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PushEndpointSupport.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "vnxcat/VnxClient.h"

namespace {

const std::string kDeviceName = "020000000001";  // the platform's default eth0 address

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// Runs a program to its end with the given arguments and environment addition; its exit status.
int RunToEnd(const std::vector<std::string>& argv, const std::string& env, const std::string& output) {
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    if (!env.empty()) putenv(const_cast<char*>(env.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class Program {
 public:
  Program(const std::string& root, const std::vector<std::string>& extraArgs = {}) : root_(root) {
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
  bool Running() {
    if (exited_) return false;
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) Exited(status);
    return !exited_;
  }
  // The exit status once the program ended within the bound; -1 when it is still running.
  int WaitExit(int seconds) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (Running() && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return exited_ ? status_ : -1;
  }
  void Signal(int signo) { kill(pid_, signo); }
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

class ApplicationEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/curbwarden-app-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr) << "no temporary root";
    base_ = pattern;
    root_ = base_ + "/root";
    ASSERT_EQ(0, mkdir(root_.c_str(), 0755));
    port_ = FreePort();
    ASSERT_GT(port_, 0);
  }
  void TearDown() override {
    if (!base_.empty()) RunToEnd({"/bin/rm", "-rf", base_}, "", "/dev/null");
  }
  // The demo's layout, with the frame clock and the given pacing.
  void LayOut(const std::string& pacing) {
    ASSERT_EQ(0, RunToEnd({"/bin/bash", std::string(CURBWARDEN_SOURCE_DIR) + "/scripts/demo-root.sh", root_,
                           CURBWARDEN_SCENEGEN, std::string(CURBWARDEN_SOURCE_DIR) + "/tests/fixtures/scenes/demo_stop.scene",
                           std::to_string(port_), pacing, "frame"},
                          "", base_ + "/layout.out"))
        << ReadAll(base_ + "/layout.out");
  }
  std::string LogText() {
    std::string all;
    std::string folder = root_ + "/usr/local/packages/curbwarden/Workdir/Logs";
    std::unique_ptr<FILE, int (*)(FILE*)> list(popen(("ls " + folder).c_str(), "r"), pclose);
    char name[256];
    while (list && fgets(name, sizeof name, list.get())) {
      std::string file(name);
      if (!file.empty() && file.back() == '\n') file.pop_back();
      all += ReadAll(folder + "/" + file);
    }
    return all;
  }
  // Connects with bounded retries while the program starts.
  bool Connect(VnxClient* client, Program* program) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < limit && program->Running()) {
      if (client->Connect("127.0.0.1", port_)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // The next message whose first element has that name, within the deadline; null otherwise.
  std::unique_ptr<IXML_Node> Next(VnxClient* client, const std::string& kind, int seconds) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::string text;
    while (std::chrono::steady_clock::now() < limit) {
      if (!client->Receive(&text, 200)) {
        if (client->TimedOut()) continue;
        return nullptr;
      }
      std::unique_ptr<IXML_Node> message(ImportXMLNode(text.c_str()));
      if (message && message->GetNbChilds() > 0 && kind == message->GetChild(0)->GetNameRef()) return message;
    }
    return nullptr;
  }

  std::string base_;
  std::string root_;
  int port_ = -1;
};

TEST_F(ApplicationEndToEnd, ReportsTheSceneIncidentAndStopsInOrder) {
  LayOut("20x");
  Program program(root_);
  VnxClient client;
  ASSERT_TRUE(Connect(&client, &program)) << program.Output();
  ASSERT_TRUE(client.Send("<VNX source=\"e2e\"><ReqAnaEnum /></VNX>"));
  std::unique_ptr<IXML_Node> enumeration = Next(&client, "AnaEnum", 30);
  ASSERT_TRUE(enumeration) << program.Output();
  EXPECT_STREQ(kDeviceName.c_str(), enumeration->GetChild(0)->GetAttributeStringRef("id"));

  std::unique_ptr<IXML_Node> begin;
  std::unique_ptr<IXML_Node> end;
  while (!end) {
    std::unique_ptr<IXML_Node> incident = Next(&client, "Incident", 120);
    ASSERT_TRUE(incident) << "no incident in time; " << program.Output();
    IXML_Node* element = incident->GetChild(0);
    const std::string event = element->GetAttributeStringRef("Event") ? element->GetAttributeStringRef("Event") : "";
    if (event == "begin" && !begin) begin = std::move(incident);
    if (event == "end" && begin) end = std::move(incident);
  }
  EXPECT_STREQ("1", begin->GetChild(0)->GetAttributeStringRef("LaneId"));
  EXPECT_STREQ("ParkingViolation", begin->GetChild(0)->GetAttributeStringRef("type"));
  EXPECT_STREQ("1", end->GetChild(0)->GetAttributeStringRef("LaneId"));

  program.Signal(SIGUSR1);
  ASSERT_TRUE(client.Send("<VNX source=\"e2e\"><ReqAnaEnum /></VNX>"));
  EXPECT_TRUE(Next(&client, "AnaEnum", 30)) << "SIGUSR1 is ignored";
  EXPECT_TRUE(program.Running());

  program.Signal(SIGTERM);
  EXPECT_EQ(0, program.WaitExit(60)) << program.Output();
  const std::string log = LogText();
  EXPECT_NE(std::string::npos, log.find("Application gracefully terminating - signo[15].")) << log;
  EXPECT_NE(std::string::npos, log.find("End of Application")) << log;
}

// A supervisory client's backup round: the camera's status Tags, a refused restore that changes nothing, a
// backup made through the generic command and listed, then its restore, after which the program ends so that
// the restored files take effect at the next start.
TEST_F(ApplicationEndToEnd, GenericBackupCommandsCreateListAndRestoreThenTheProgramEnds) {
  LayOut("consumed");
  Program program(root_);
  VnxClient client;
  ASSERT_TRUE(Connect(&client, &program)) << program.Output();
  const std::string head = "<VNX source=\"e2e\" dest=\"" + kDeviceName + "\">";

  ASSERT_TRUE(client.Send(head + "<ReqStatus /></VNX>"));
  std::unique_ptr<IXML_Node> status = Next(&client, "Status", 30);
  ASSERT_TRUE(status) << program.Output();
  const std::string statusText = status->XmlToStringRef();
  for (const char* tag : {"ActivePtzPreset", "PtzStatus", "ViewAreaStatus"}) {
    EXPECT_NE(std::string::npos, statusText.find(tag)) << tag << " in " << statusText;
  }

  const auto notification = [&](const char* action) -> std::unique_ptr<IXML_Node> {
    while (std::unique_ptr<IXML_Node> message = Next(&client, "BackUpNotification", 60)) {
      const char* got = message->GetChild(0)->GetAttributeStringRef("Action");
      if (got != nullptr && std::string(got) == action) return message;
    }
    return nullptr;
  };
  const auto attribute = [](const std::unique_ptr<IXML_Node>& message, const char* name) {
    const char* value = message->GetChild(0)->GetAttributeStringRef(name);
    return std::string(value != nullptr ? value : "");
  };

  // Refused names, as a generic command and as a VNX command: each an ERROR for the client, and the program runs on.
  for (const std::string& request : {std::string("<Commands><Command CommandType=\"RestoreBackUp\" FileName=\"../x\" "
                                                 "/></Commands>"),
                                     std::string("<RestoreBackUp FileName=\"BACKUP_x.tar.gz\" SubFolder=\"/etc\" />")}) {
    ASSERT_TRUE(client.Send(head + request + "</VNX>"));
    std::unique_ptr<IXML_Node> refused = notification("Restore");
    ASSERT_TRUE(refused) << request << program.Output();
    EXPECT_EQ("ERROR", attribute(refused, "Status")) << request;
  }
  EXPECT_TRUE(program.Running());

  ASSERT_TRUE(client.Send(head + "<Commands><Command CommandType=\"CreateBackUp\" DescriptionBase64=\"ZTJl\" />"
                                 "</Commands></VNX>"));
  std::unique_ptr<IXML_Node> created = notification("Create");
  ASSERT_TRUE(created) << program.Output();
  EXPECT_EQ("OK", attribute(created, "Status"));
  const std::string archivePath = attribute(created, "FileName");
  const std::string archive = archivePath.substr(archivePath.rfind('/') + 1);
  ASSERT_EQ(0u, archive.rfind("BACKUP_", 0)) << archivePath;
  ASSERT_TRUE(std::ifstream(archivePath).good()) << archivePath;

  ASSERT_TRUE(client.Send(head + "<GetFileList filetype=\"BACKUP\" /></VNX>"));
  std::unique_ptr<IXML_Node> list = Next(&client, "FileList", 30);
  ASSERT_TRUE(list) << program.Output();
  const std::string listText = list->XmlToStringRef();
  EXPECT_NE(std::string::npos, listText.find(archive)) << listText;
  EXPECT_NE(std::string::npos, listText.find("ZTJl")) << "the manifest's description: " << listText;

  const std::string masks = root_ + "/usr/local/packages/curbwarden/localdata/" + kDeviceName;
  ASSERT_FALSE(std::ifstream(masks + "/masque.restore.xml").good());
  ASSERT_TRUE(client.Send(head + "<Commands><Command CommandType=\"RestoreBackUp\" FileName=\"" + archive +
                          "\" /></Commands></VNX>"));
  std::unique_ptr<IXML_Node> restored = notification("Restore");
  ASSERT_TRUE(restored) << program.Output();
  EXPECT_EQ("OK", attribute(restored, "Status"));
  EXPECT_EQ(0, program.WaitExit(60)) << program.Output();
  // The mask waits beside the active one for the next start.
  std::unique_ptr<IXML_Node> restoredMask(ImportXMLNode(ReadAll(masks + "/masque.restore.xml").c_str()));
  EXPECT_TRUE(restoredMask);
  const std::string log = LogText();
  EXPECT_NE(std::string::npos, log.find("Status=SUCCESS")) << log;
  // Image processing stopped for the backup and started again after it, then stopped for the restore.
  const size_t stopped = log.find("Image Processing Stopped");
  const size_t started = log.find("Image Processing Started", stopped == std::string::npos ? 0 : stopped);
  ASSERT_NE(std::string::npos, stopped) << log;
  ASSERT_NE(std::string::npos, started) << log;
  EXPECT_NE(std::string::npos, log.find("Image Processing Stopped", started)) << log;
}

TEST_F(ApplicationEndToEnd, AnArgumentGivesUsageAndStatus2) {
  Program program(root_, {"--help"});
  EXPECT_EQ(2, program.WaitExit(30));
  EXPECT_NE(std::string::npos, program.Output().find("usage:"));
}

TEST_F(ApplicationEndToEnd, DamagedModuleFileIsLoggedAndTheProgramRunsOn) {
  LayOut("consumed");
  std::ofstream(root_ + "/usr/local/packages/curbwarden/localdata/Config/failsafe.xml") << "<Pars Module=\"fail";
  Program program(root_);
  VnxClient client;
  ASSERT_TRUE(Connect(&client, &program)) << program.Output();
  ASSERT_TRUE(client.Send("<VNX source=\"e2e\"><ReqAnaEnum /></VNX>"));
  ASSERT_TRUE(Next(&client, "AnaEnum", 30));
  program.Signal(SIGTERM);
  EXPECT_EQ(0, program.WaitExit(60)) << program.Output();
  const std::string log = LogText();
  EXPECT_NE(std::string::npos, log.find("failsafe.xml is not a module file of failsafe")) << log;
}

TEST_F(ApplicationEndToEnd, FailingPlatformEventHandlerEndsWithStatus1) {
  LayOut("consumed");
  std::ofstream(root_ + "/etc/vuro/platform.conf", std::ios::app) << "events.init = fail\n";
  Program program(root_);
  EXPECT_EQ(1, program.WaitExit(60)) << program.Output();
  EXPECT_NE(std::string::npos, program.Output().find("Failed to initialize event handler!"));
}

TEST_F(ApplicationEndToEnd, PushesTheStatusOfAConfiguredChannelAndStopsItCleanly) {
  LayOut("consumed");
  PushEndpoint endpoint(base_ + "/requests.jsonl");
  ASSERT_GT(endpoint.Port(), 0);
  // One status channel, configured as a user drops key-value files beside the module files.
  const std::string config = root_ + "/usr/local/packages/curbwarden/localdata/Config/";
  std::ofstream(config + "datapush.cfg") << "Enable=1\nNbOfChannel=1\n";
  std::ofstream(config + "datapush_ch1.cfg") << "Type=status\nProtocol=VNCloud\nHostname=127.0.0.1\nPort="
                                             << endpoint.Port()
                                             << "\nPeriodSec=60\nEmissionPeriodSec=60\nIncludeImage=0\n"
                                                "Dataset=north\nKEY=k\n";
  Program program(root_);
  // A record is captured after one period of scene time and sent at an emission that follows.
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (endpoint.Requests().empty() && program.Running() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::vector<std::string> requests = endpoint.Requests();
  ASSERT_FALSE(requests.empty()) << program.Output();
  EXPECT_NE(std::string::npos, requests[0].find("\"path\": \"/api/push/1.0/north/realtime/push/\"")) << requests[0];
  EXPECT_NE(std::string::npos, requests[0].find("\\\"EntityID\\\": \\\"" + kDeviceName + "\\\"")) << requests[0];

  program.Signal(SIGTERM);
  EXPECT_EQ(0, program.WaitExit(60)) << program.Output();
  const std::string log = LogText();
  EXPECT_NE(std::string::npos, log.find("ProtocolType=VNCloud DataType=status Destination=127.0.0.1")) << log;
  EXPECT_NE(std::string::npos, log.find("End of Application")) << log;
}

}  // namespace
