// Messages per second from SendVnxMessage to loopback clients of the XML-over-TCP service (each reading in its own
// thread), for a 300-byte "State" and a 20 KB partial "LiveImage", and the router's fan-out alone into N
// destinators, each delivery beside a peer that writes the same frames straight to the same clients from one
// thread. Aim: at least 50,000 messages/s to 10 clients. Then "ReqStatus" round trips of 50 clients each
// asking every 10 ms through the service, processing loop, core processor and status manager as the application
// wires them (aim: p99 under 50 ms), beside a loopback peer that answers the same bytes at once, and the load
// average of the run.
// The README's figures alone: --benchmark_filter='BM_SendToLoopbackClients/10/0/|BM_ReqStatusRoundTrip'. A reader
// the service drops (its outgoing list full) ends the run of its size with an error instead of a wait for ever.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/ImageProcessingCommandQueue.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "messaging/Comm.h"
#include "messaging/CoreMessageProcessor.h"
#include "messaging/DestinatorTable.h"
#include "messaging/IVnxConfiguration.h"
#include "messaging/IVnxDevice.h"
#include "messaging/SendVnxMessage.h"
#include "messaging/VnxFrame.h"
#include "messaging/VexoStatusManager.h"
#include "messaging/VnxInputQueues.h"
#include "messaging/VnxProcessingLoop.h"
#include "messaging/XmlTcpService.h"

namespace {

class BenchDevice : public IVnxDevice {
 public:
  std::string GetDeviceName() override { return "DEV"; }
  std::string GetIpAddress() override { return "127.0.0.1"; }
  std::string GetProductName() override { return "Curbwarden"; }
  std::string GetOptionsString() override { return ""; }
  IXML_Node* BuildInfoXml() override { return nullptr; }
  IXML_Node* BuildVerInfo(bool) override { return nullptr; }
  std::string GetLegalNoticeFilePath() override { return ""; }
  bool HasAnalysisInstance() override { return false; }
  bool AskAnalysis(bool) override { return false; }
  void EndProcess(const char*) override {}
  bool IsImageInactive() override { return false; }
  bool IsNight() override { return false; }
  float CurrentFps() override { return 5; }
  int GetLiveCount() override { return 0; }
  int GetHardwareUptimeSec() override { return 0; }
  void GetRamKB(long* total, long* available) override { *total = *available = 0; }
  VnxStorageStatus GetStorageStatus() override { return VnxStorageStatus(); }
};

class BenchConfiguration : public IVnxConfiguration {
 public:
  bool IsVexoXmlEnabled() override { return true; }
  int GetXmlPort() override { return 0; }
  int GetXmlRatePeriodMin() override { return 5; }
  int GetXmlRateMaxMsg() override { return 3000; }
  bool IsDiaserAEnabled() override { return false; }
  bool IsModbusEnabled() override { return false; }
  IXML_Node* GetConfigXml() override { return nullptr; }
  int ApplyConfigXml(IXML_Node*) override { return 0; }
  void ApplyDataPushChanges() override {}
  void TouchLastConfigUpdateTime() override {}
};

// A loopback client that names itself, then counts every frame other than a keep-alive in its own thread.
class CountingClient {
 public:
  CountingClient(int port, const std::string& name) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (connect(fd_, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) return;
    std::string hello = EncodeVnxFrame("<VNX source=\"" + name + "\"><Hello /></VNX>");
    if (send(fd_, hello.data(), hello.size(), MSG_NOSIGNAL) < 0) return;
    reader_ = std::thread([this] { Read(); });
  }
  ~CountingClient() {
    shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    close(fd_);
  }
  long Count() const { return count_.load(); }
  // The connection ended (the service closed it): the count moves no more.
  bool Ended() const { return ended_.load(); }

 private:
  void Read() {
    std::vector<char> buffer(1 << 20);
    size_t held = 0;
    for (;;) {
      ssize_t got = recv(fd_, buffer.data() + held, buffer.size() - held, 0);
      if (got <= 0) {
        ended_ = true;
        return;
      }
      held += static_cast<size_t>(got);
      size_t at = 0;
      while (held - at >= 4) {
        uint32_t length = DecodeVnxFrameLength(reinterpret_cast<const unsigned char*>(buffer.data() + at));
        if (held - at < 4 + static_cast<size_t>(length)) break;
        if (length != 7) count_.fetch_add(1);
        at += 4 + length;
      }
      std::memmove(buffer.data(), buffer.data() + at, held - at);
      held -= at;
      if (held == buffer.size()) buffer.resize(buffer.size() * 2);
    }
  }

  int fd_ = -1;
  std::atomic<long> count_{0};
  std::atomic<bool> ended_{false};
  std::thread reader_;
};

// A listening socket on 127.0.0.1 at a port the kernel picks; the port goes to *port.
int LoopbackListener(int* port) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  socklen_t length = sizeof address;
  bind(listener, reinterpret_cast<struct sockaddr*>(&address), sizeof address);
  listen(listener, 128);
  getsockname(listener, reinterpret_cast<struct sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return listener;
}

// The peer of the fan-out: one thread writes the same frames straight to as many clients of the same kind, with
// no router and no connection threads; messages per second once the slowest client has them all.
double PeerFanOut(int clients, const std::string& text, long messages) {
  int port = 0;
  int listener = LoopbackListener(&port);
  std::vector<std::unique_ptr<CountingClient>> readers;
  std::vector<int> peers;
  for (int i = 0; i < clients; ++i) {
    readers.emplace_back(new CountingClient(port, "P" + std::to_string(i)));
    peers.push_back(accept(listener, nullptr, nullptr));
  }
  const std::string frame = EncodeVnxFrame(text);
  const auto start = std::chrono::steady_clock::now();
  for (long n = 0; n < messages; ++n) {
    for (int fd : peers) {
      size_t done = 0;
      while (done < frame.size()) {
        ssize_t sent = send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (sent <= 0) break;
        done += static_cast<size_t>(sent);
      }
    }
  }
  for (const auto& reader : readers) {
    while (reader->Count() < messages) std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (int fd : peers) shutdown(fd, SHUT_RDWR);
  readers.clear();
  for (int fd : peers) close(fd);
  close(listener);
  return static_cast<double>(messages) / seconds;
}

std::string Message(bool live) {
  if (live) {
    return "<VNX source=\"DEV\" dest=\"\"><LiveImage Part=\"1\" Base64JPEGImage=\"" + std::string(20000, 'A') +
           "\" /></VNX>";
  }
  std::string text = "<VNX source=\"DEV\"><State value=\"Running\" Detail=\"";
  text += std::string(300 - text.size() - 13, 'x');
  return text + "\" /></VNX>";
}

// The service as the application wires it, on a kernel-picked port; with a processor, the processing loop too.
struct BenchService {
  explicit BenchService(CoreMessageProcessor* processor = nullptr) : service(Params()) {
    if (processor != nullptr) {
      VnxProcessingLoopParams loopParams;
      loopParams.processor = processor;
      loopParams.input = &input;
      loopParams.destinators = &table;
      loop.reset(new VnxProcessingLoop(loopParams));
      loop->Start();
    }
    service.Start();
    while (service.ListeningPort() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~BenchService() {
    service.Stop();
    loop.reset();
    SetVnxNetworkOutput(nullptr);
  }
  XmlTcpServiceParams Params() {
    XmlTcpServiceParams params;
    params.device = &device;
    params.configuration = &configuration;
    params.destinators = &table;
    params.input = &input;
    return params;
  }

  BenchDevice device;
  BenchConfiguration configuration;
  DestinatorTable table;
  VnxInputQueues input;
  std::unique_ptr<VnxProcessingLoop> loop;
  XmlTcpService service;
};

// arg 0: clients; arg 1: 1 for the 20 KB live image, 0 for the 300-byte state.
void BM_SendToLoopbackClients(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  const bool live = state.range(1) != 0;
  BenchService bench;
  XmlTcpService& service = bench.service;
  DestinatorTable& table = bench.table;
  std::vector<std::unique_ptr<CountingClient>> readers;
  std::string dest;
  for (int i = 0; i < clients; ++i) {
    readers.emplace_back(new CountingClient(service.ListeningPort(), "C" + std::to_string(i)));
    dest += (i ? "," : "") + std::string("C") + std::to_string(i);
  }
  while (table.Snapshot().size() < static_cast<size_t>(clients)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string text = Message(live);
  if (live) text.replace(text.find("dest=\"\""), 7, "dest=\"" + dest + "\"");
  // Waits until the slowest reader is at most behind messages behind; false when a reader's connection ended.
  auto caughtUp = [&](long behind) {
    for (;;) {
      long least = -1;
      for (const auto& reader : readers) {
        if (reader->Ended()) return false;
        least = least < 0 ? reader->Count() : std::min(least, reader->Count());
      }
      if (least >= behind) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  };
  // Within every bound of the service's outgoing lists, so that a reader slowed by a loaded machine is waited for
  // and not dropped: at most 2048 messages behind, and about 8 MiB on their way to all clients together.
  const long frameBytes = static_cast<long>(text.size()) + 4;
  const long window = std::max(2L, std::min(2048L, (8L << 20) / (frameBytes * clients)));
  const long step = std::max(1L, window / 2);
  const char* kDropped = "the service closed a reader's connection";
  long sent = 0;
  for (auto _ : state) {
    SendVnxMessage(text.c_str());
    ++sent;
    if (sent % step == 0 && !caughtUp(sent - window)) {
      state.SkipWithError(kDropped);
      break;
    }
  }
  if (state.error_occurred()) return;
  if (!caughtUp(sent)) {
    state.SkipWithError(kDropped);
    return;
  }
  state.SetItemsProcessed(sent);
  state.counters["msgs_per_s"] = benchmark::Counter(static_cast<double>(sent), benchmark::Counter::kIsRate);
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  state.counters["load1"] = load[0];
  readers.clear();
  state.counters["peer_msgs_per_s"] = PeerFanOut(clients, text, std::min(sent, 20000L));
}
BENCHMARK(BM_SendToLoopbackClients)
    ->Args({1, 0})
    ->Args({10, 0})
    ->Args({50, 0})
    ->Args({1, 1})
    ->Args({10, 1})
    ->Args({50, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// The router alone: parse, tap and one queued copy per destinator, with no socket traffic (the connections'
// threads are not started; their lists are renewed outside the timing before they fill).
void BM_RouterFanOut(benchmark::State& state) {
  const int destinators = static_cast<int>(state.range(0));
  DestinatorTable table;
  VnxInputQueues input;
  SetVnxNetworkOutput(&table);
  std::vector<int> peers;
  auto connect = [&] {
    table.Clear();
    for (int peer : peers) close(peer);
    peers.clear();
    for (int i = 0; i < destinators; ++i) {
      int pair[2];
      socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
      Comm::Params params;
      params.socket = pair[0];
      params.id = static_cast<uint64_t>(i + 1);
      params.destinators = &table;
      params.input = &input;
      table.AddConnection(std::make_shared<Comm>(params));
      table.BindConnection(("D" + std::to_string(i)).c_str(), params.id, nullptr);
      peers.push_back(pair[1]);
    }
  };
  connect();
  const std::string text = Message(false);
  long routed = 0;
  for (auto _ : state) {
    SendVnxMessage(text.c_str());
    if (++routed % 4000 == 0) {
      state.PauseTiming();
      connect();
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(routed);
  SetVnxNetworkOutput(nullptr);
  table.Clear();
  for (int peer : peers) close(peer);
}
BENCHMARK(BM_RouterFanOut)->Arg(1)->Arg(10)->Arg(50);


// ---- "ReqStatus" round trips ----

int ConnectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendFrame(int fd, const std::string& text) {
  const std::string frame = EncodeVnxFrame(text);
  size_t done = 0;
  while (done < frame.size()) {
    ssize_t sent = send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    done += static_cast<size_t>(sent);
  }
  return true;
}

// Reads frames until one contains needle or the deadline passes; keep-alives and other messages are skipped.
bool AwaitFrame(int fd, std::string* held, const std::string& needle, std::chrono::steady_clock::time_point limit) {
  for (;;) {
    while (held->size() >= 4) {
      const uint32_t length = DecodeVnxFrameLength(reinterpret_cast<const unsigned char*>(held->data()));
      if (held->size() < 4 + static_cast<size_t>(length)) break;
      const bool match = std::string_view(held->data() + 4, length).find(needle) != std::string_view::npos;
      held->erase(0, 4 + static_cast<size_t>(length));
      if (match) return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    struct pollfd readable = {fd, POLLIN, 0};
    if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[65536];
    ssize_t got = recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    held->append(chunk, static_cast<size_t>(got));
  }
}

struct RoundTrips {
  long answered = 0;
  double seconds = 0;
  double p50Ms = 0;
  double p99Ms = 0;
};

// Each client names itself, then asks "ReqStatus" every periodMs (never with an answer outstanding) for the
// duration; only answers that carry a "Status" addressed to it count.
RoundTrips MeasureReqStatus(int port, const std::string& dest, int clients, int periodMs, int durationMs) {
  std::mutex lock;
  std::vector<double> latencies;
  std::vector<std::thread> threads;
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::milliseconds(durationMs);
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      // A name of its own: a reply's "dest" reaches the client of that very name.
      char number[16];
      std::snprintf(number, sizeof number, "S%04d", i);
      const std::string name = number;
      int fd = ConnectLoopback(port);
      if (fd < 0) return;
      std::string held;
      SendFrame(fd, "<VNX source=\"" + name + "\" dest=\"" + dest + "\"><ReqState /></VNX>");
      AwaitFrame(fd, &held, "dest=\"" + name + "\"", std::chrono::steady_clock::now() + std::chrono::seconds(10));
      const std::string request = "<VNX source=\"" + name + "\" dest=\"" + dest + "\"><ReqStatus /></VNX>";
      const std::string answer = "dest=\"" + name + "\"><Status";
      std::vector<double> own;
      auto next = std::chrono::steady_clock::now();
      while (next < end) {
        std::this_thread::sleep_until(next);
        const auto asked = std::chrono::steady_clock::now();
        if (!SendFrame(fd, request)) break;
        if (!AwaitFrame(fd, &held, answer, asked + std::chrono::seconds(5))) break;
        own.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count());
        next += std::chrono::milliseconds(periodMs);
        if (next < asked) next = asked;
      }
      close(fd);
      std::lock_guard<std::mutex> guard(lock);
      latencies.insert(latencies.end(), own.begin(), own.end());
    });
  }
  for (std::thread& thread : threads) thread.join();
  RoundTrips result;
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.answered = static_cast<long>(latencies.size());
  if (!latencies.empty()) {
    std::sort(latencies.begin(), latencies.end());
    result.p50Ms = latencies[latencies.size() / 2];
    result.p99Ms = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
  }
  return result;
}

// The peer: a loopback server with the same framing that answers every request at once with fixed bytes of the
// device's answer size, addressed to the requester; it shows what the loopback and the clients cost alone.
class EchoPeer {
 public:
  explicit EchoPeer(size_t answerBytes) : padding_(answerBytes, 'x') {
    listener_ = LoopbackListener(&port_);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~EchoPeer() {
    shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    close(listener_);
    for (std::thread& server : servers_) server.join();
  }
  int Port() const { return port_; }

 private:
  void Accept() {
    for (;;) {
      int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      servers_.emplace_back([this, fd] { Serve(fd); });
    }
  }
  void Serve(int fd) {
    std::string held;
    char chunk[65536];
    for (;;) {
      ssize_t got = recv(fd, chunk, sizeof chunk, 0);
      if (got <= 0) break;
      held.append(chunk, static_cast<size_t>(got));
      while (held.size() >= 4) {
        const uint32_t length = DecodeVnxFrameLength(reinterpret_cast<const unsigned char*>(held.data()));
        if (held.size() < 4 + static_cast<size_t>(length)) break;
        const std::string text = held.substr(4, length);
        held.erase(0, 4 + static_cast<size_t>(length));
        const size_t at = text.find("source=\"");
        const std::string source = at == std::string::npos ? "" : text.substr(at + 8, text.find('"', at + 8) - at - 8);
        const bool status = text.find("<ReqStatus") != std::string::npos;
        SendFrame(fd, "<VNX source=\"DEV\" dest=\"" + source + "\">" +
                          (status ? "<Status>" + padding_ + "</Status>" : std::string("<State value=\"Running\" />")) +
                          "</VNX>");
      }
    }
    close(fd);
  }

  std::string padding_;
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> servers_;
};

// arg 0: clients; arg 1: period in ms. One run of 3 s against the device wiring, then one against the peer.
// CURBWARDEN_BENCH_VNX_PORT (and CURBWARDEN_BENCH_VNX_DEST, the device name) point it at a running program
// instead, for example the demo's.
void BM_ReqStatusRoundTrip(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  const int periodMs = static_cast<int>(state.range(1));
  const int durationMs = 3000;
  const char* targetPort = std::getenv("CURBWARDEN_BENCH_VNX_PORT");
  const char* targetDest = std::getenv("CURBWARDEN_BENCH_VNX_DEST");
  BenchDevice device;
  BenchConfiguration configuration;
  ImageProcessingCommandQueue analysis;
  VexoStatusSources sources;
  sources.device = &device;
  VexoStatusManager status(sources);
  CoreMessageProcessorParams processorParams;
  processorParams.device = &device;
  processorParams.configuration = &configuration;
  processorParams.status = &status;
  processorParams.analysisQueue = &analysis;
  CoreMessageProcessor processor(processorParams);
  BenchService bench(&processor);
  // The size of the device's answer, for the peer.
  size_t answerBytes = 0;
  {
    IXML_Node* holder = CreateXMLNode("Status", nullptr);
    {
      StatusTagsLink link(status, holder);
      char* text = holder->XmlToString();
      answerBytes = std::strlen(text);
      DeleteXMLBuffer(text);
    }
    DeleteXMLNode(holder);
  }
  RoundTrips own;
  RoundTrips peer;
  const int port = targetPort != nullptr ? std::atoi(targetPort) : bench.service.ListeningPort();
  const std::string dest = targetPort != nullptr && targetDest != nullptr ? targetDest : "DEV";
  for (auto _ : state) {
    own = MeasureReqStatus(port, dest, clients, periodMs, durationMs);
    EchoPeer echo(answerBytes);
    peer = MeasureReqStatus(echo.Port(), dest, clients, periodMs, durationMs);
  }
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  state.counters["replies_per_s"] = static_cast<double>(own.answered) / own.seconds;
  state.counters["p50_ms"] = own.p50Ms;
  state.counters["p99_ms"] = own.p99Ms;
  state.counters["peer_replies_per_s"] = static_cast<double>(peer.answered) / peer.seconds;
  state.counters["peer_p50_ms"] = peer.p50Ms;
  state.counters["peer_p99_ms"] = peer.p99Ms;
  state.counters["load1"] = load[0];
}
BENCHMARK(BM_ReqStatusRoundTrip)->Args({50, 10})->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
