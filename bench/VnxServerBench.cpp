// Messages per second from SendVnxMessage to loopback clients of the XML-over-TCP service (each reading in its own
// thread), for a 300-byte "State" and a 20 KB partial "LiveImage", and the router's fan-out alone into N
// destinators. Aim: at least 50,000 messages/s to 10 clients.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "messaging/Comm.h"
#include "messaging/DestinatorTable.h"
#include "messaging/IVnxConfiguration.h"
#include "messaging/IVnxDevice.h"
#include "messaging/SendVnxMessage.h"
#include "messaging/VnxFrame.h"
#include "messaging/VnxInputQueues.h"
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

 private:
  void Read() {
    std::vector<char> buffer(1 << 20);
    size_t held = 0;
    for (;;) {
      ssize_t got = recv(fd_, buffer.data() + held, buffer.size() - held, 0);
      if (got <= 0) return;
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
  std::thread reader_;
};

std::string Message(bool live) {
  if (live) {
    return "<VNX source=\"DEV\" dest=\"\"><LiveImage Part=\"1\" Base64JPEGImage=\"" + std::string(20000, 'A') +
           "\" /></VNX>";
  }
  std::string text = "<VNX source=\"DEV\"><State value=\"Running\" Detail=\"";
  text += std::string(300 - text.size() - 13, 'x');
  return text + "\" /></VNX>";
}

// arg 0: clients; arg 1: 1 for the 20 KB live image, 0 for the 300-byte state.
void BM_SendToLoopbackClients(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  const bool live = state.range(1) != 0;
  BenchDevice device;
  BenchConfiguration configuration;
  DestinatorTable table;
  VnxInputQueues input;
  XmlTcpServiceParams params;
  params.device = &device;
  params.configuration = &configuration;
  params.destinators = &table;
  params.input = &input;
  XmlTcpService service(params);
  service.Start();
  while (service.ListeningPort() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
  auto slowest = [&] {
    long least = -1;
    for (const auto& reader : readers) least = least < 0 ? reader->Count() : std::min(least, reader->Count());
    return least;
  };
  long sent = 0;
  for (auto _ : state) {
    SendVnxMessage(text.c_str());
    ++sent;
    // Keep within the connections' bounded lists: wait for the slowest reader every 1024 messages.
    if (sent % 1024 == 0) {
      while (slowest() < sent - 2048) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
  while (slowest() < sent) std::this_thread::sleep_for(std::chrono::microseconds(50));
  state.SetItemsProcessed(sent);
  state.counters["msgs_per_s"] = benchmark::Counter(static_cast<double>(sent), benchmark::Counter::kIsRate);
  readers.clear();
  service.Stop();
  SetVnxNetworkOutput(nullptr);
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

}  // namespace
