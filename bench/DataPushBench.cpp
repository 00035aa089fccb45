// Data push: incident records captured per second (OnIncident to flash, with and without a 30 KB image), and
// records sent per second end to end to nginx on 127.0.0.1 answering 204 (its own configuration and prefix in the
// temporary root, a free port, in the foreground), over HTTP and HTTPS, one connection per record. Certificates
// are made with openssl in the temporary root.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../tests/datapush/DataPushTestSupport.h"
#include "PushEndpointSupport.h"
#include "TempRoot.h"
#include "core/ImageProcessingCommandQueue.h"
#include "datapush/DataPushMngr.h"
#include "foundation/Base64.h"
#include "foundation/ChildProcess.h"
#include "foundation/CXml.h"
#include "foundation/FileOps.h"
#include "foundation/IXML_Node.h"
#include "foundation/PackagePaths.h"

namespace {

// Measures the two halves of a data push separately: taking incidents into a channel's buffer, and
// emptying that buffer to a local web server. Both benchmarks build a fresh PushSetup, start
// channel 1 through it and feed the manager the same "begin" incident again and again; the caller
// deletes that node. The capture run times the manager's calls alone. The send run starts nginx
// first, because the channel needs its port, then queues records with the timer paused and times
// only SendRecords.
IXML_Node* Incident() {
  IXML_Node* e = CreateXMLNode("Incident", nullptr);
  e->SetAttribute("type", "STOP_F");
  e->SetAttribute("Event", "begin");
  e->SetAttribute("LaneId", 1);
  e->SetAttribute("timestampStart", "20260312080100000");
  return e;
}

// Members are destroyed in reverse order: the manager goes before the queue it was given a pointer
// to, and the temporary root goes last. Keep the declarations in this order.
struct PushSetup {
  TempRoot root;
  ImageProcessingCommandQueue queue;
  DataPushMngr manager;
  PushSetup() { PrepareManager(&manager, &queue, 1); }
  DataPushChannel* Start(int port, bool includeImage, bool https) {
    DataPushChannelSettings s = IncidentChannel(port);
    s.includeImage = includeImage;
    s.enableHttps = https;
    manager.SetChannelSettings(1, s);
    manager.StartChannels(root.Path() + "/DataPush");
    return manager.GetChannel(1);
  }
};

void BM_DataPushCapture(benchmark::State& state) {
  const bool image = state.range(0) != 0;
  PushSetup setup;
  // No server is started for this run and the loop never calls SendRecords; port 9 only fills the
  // setting.
  DataPushChannel* channel = setup.Start(9, image, false);
  // Filler bytes, not a real JPEG. The 30,720 bytes become 40,960 Base64 characters, which is the
  // size the image attribute carries.
  const std::string jpeg(30 * 1024, '\x55');
  size_t length = 0;
  std::unique_ptr<char[]> bits(Base64::Encode(jpeg.data(), jpeg.size(), &length));
  IXML_Node* incident = Incident();
  IXML_Node* answer = CreateXMLNode("CurImage", nullptr);
  IXML_Node* picture = CreateXMLNode("Image", nullptr);
  picture->SetAttribute("Bits", bits.get());
  // From here the picture belongs to the answer node, so only the answer is deleted at the end.
  answer->AddChild(picture);
  for (auto _ : state) {
    // With an image, one item is the pair of calls, the incident first and its picture after it.
    setup.manager.OnIncident(incident);
    if (image) setup.manager.OnImage(answer);
  }
  state.SetItemsProcessed(state.iterations());
  // Shown beside the rate, so that a run that ends with fewer records in the buffer than its 300
  // incidents can be noticed.
  state.counters["records"] = static_cast<double>(channel->Buffer().Count());
  DeleteXMLNode(incident);
  DeleteXMLNode(answer);
  state.SetLabel(image ? "with a 30 KB image" : "without image");
}
// Wall-clock time is used because waiting for storage would not show up as CPU time.
BENCHMARK(BM_DataPushCapture)->Arg(0)->Arg(1)->Iterations(300)->UseRealTime();

// A port the kernel had free a moment ago, for a server that cannot be told to pick one.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = -1;
  // The port in the address is still 0 here, which makes the kernel choose one; getsockname then
  // reads the choice back. Any failure leaves -1.
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  // Closed before returning so that the server can bind the port itself.
  if (fd >= 0) close(fd);
  return port;
}

// Only a TCP connect, closed at once: it shows that something listens on the port, without any
// HTTP or TLS exchange.
bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

// nginx in the foreground with its own prefix under dir, answering every request with 204 on 127.0.0.1.
class Nginx {
 public:
  // tlsDir: server.pem and server.key for HTTPS, or empty for HTTP.
  Nginx(const std::string& dir, const std::string& tlsDir) {
    port_ = FreePort();
    // Leaving here keeps pid_ at -1 and ready_ false, so Ready() reports the failure and the
    // destructor has nothing to stop.
    if (port_ <= 0 || !MakeDirs(dir.c_str())) return;
    std::ofstream conf(dir + "/nginx.conf");
    // With "daemon off" the spawned process stays the nginx master, so pid_ is the process to
    // signal and wait for. The access log is off to keep its writes out of the figures.
    conf << "daemon off;\nworker_processes 1;\npid " << dir << "/nginx.pid;\nerror_log " << dir
         << "/error.log;\nevents { worker_connections 256; }\nhttp {\n  access_log off;\n";
    // nginx sets up these folders at start-up, and their default places may not be writable for
    // the user running the benchmark.
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
      conf << "  " << temp << "_temp_path " << dir << "/" << temp << ";\n";
    }
    conf << "  server {\n    listen 127.0.0.1:" << port_ << (tlsDir.empty() ? "" : " ssl") << ";\n";
    if (!tlsDir.empty()) {
      conf << "    ssl_certificate " << tlsDir << "/server.pem;\n    ssl_certificate_key " << tlsDir
           << "/server.key;\n";
    }
    conf << "    location / { return 204; }\n  }\n}\n";
    // Closing flushes the text to disk; nginx reads the file as soon as it is spawned below.
    conf.close();
    const std::string confPath = dir + "/nginx.conf";
    const std::string errors = dir + "/error.log";
    pid_ = SpawnWithPipes8Args("/usr/sbin/nginx", "-p", dir.c_str(), "-c", confPath.c_str(), "-e", errors.c_str(),
                               nullptr, nullptr, nullptr, nullptr);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Tries every 10 ms for up to 10 seconds, since the spawn returns before nginx listens.
    while (pid_ > 0 && !Accepts(port_) && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ready_ = pid_ > 0 && Accepts(port_);
  }
  ~Nginx() {
    if (pid_ <= 0) return;
    kill(pid_, SIGQUIT);  // graceful: the master ends its worker and leaves
    // Reaps the child, and makes sure that nginx has gone before the temporary root that holds its
    // files is removed.
    WaitChildExitCode(pid_);
  }
  // A copy would signal and wait for the same process a second time.
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  bool Ready() const { return ready_; }
  int Port() const { return port_; }

 private:
  int port_ = -1;
  pid_t pid_ = -1;
  bool ready_ = false;
};

void BM_DataPushSend(benchmark::State& state) {
  const bool https = state.range(0) != 0;
  PushSetup setup;
  const std::string certs = setup.root.Path() + "/certs";
  // Over HTTP neither step runs. Over HTTPS the certificates must exist before nginx starts,
  // because its configuration names them.
  if (https && (!MakeTestCertificates(certs) ||
                !CopyFileContents(GetCABundlePath(), (certs + "/ca.pem").c_str()))) {
    state.SkipWithError("no certificates");
    return;
  }
  Nginx nginx(setup.root.Path() + "/nginx", https ? certs + "/good" : std::string());
  if (!nginx.Ready()) {
    state.SkipWithError("nginx did not start (is the nginx package installed?)");
    return;
  }
  DataPushChannel* channel = setup.Start(nginx.Port(), false, https);
  IXML_Node* incident = Incident();
  constexpr int kRecords = 50;
  for (auto _ : state) {
    state.PauseTiming();
    // Queueing 50 records is left out of the time, so the figure covers sending alone.
    for (int i = 0; i < kRecords; ++i) setup.manager.OnIncident(incident);
    state.ResumeTiming();
    channel->SendRecords();
  }
  DeleteXMLNode(incident);
  state.SetItemsProcessed(state.iterations() * kRecords);
  // If everything arrived, 10 iterations of 50 records show 500 delivered and 0 left. The item
  // rate assumes this, as it counts queued records.
  state.counters["delivered"] = static_cast<double>(channel->Buffer().Counters().delivered);
  state.counters["left"] = static_cast<double>(channel->Buffer().Count());
  state.SetLabel(https ? "HTTPS" : "HTTP");
  // The channels stop while nginx is still running; it is destroyed after this, and the setup
  // after it.
  setup.manager.StopChannels();
}
BENCHMARK(BM_DataPushSend)->Arg(0)->Arg(1)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
