#include "http/HttpService.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "foundation/Env.h"
#include "foundation/LogEvent.h"
#include "http/HTTPCommManager.h"
#include "http/Http.h"
#include "http/HttpDeviceServices.h"
#include "http/HttpMessageSendingService.h"

std::atomic<int> HttpStopFlag{1};
std::atomic<Http*> HttpHubPointer{nullptr};

namespace {

constexpr const char* kSourceFile = "Dir_Fwk_CommHTTP/Sources/http";
constexpr int64_t kSecondNs = 1000000000LL;
// How long the stop lets the subscribers deliver what was queued for them before it.
constexpr int64_t kStopDeliveryNs = 2 * kSecondNs;

// Waits for the stop flag in short real slices; the bind retry and the pass pause use it.
void PauseMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

HttpService::HttpService(const HttpServiceParams& params)
    : device_(params.device),
      manager_(params.manager ? params.manager : HTTPCommManager::GetInstance()),
      stopFlag_(params.stopFlag ? params.stopFlag : &HttpStopFlag),
      hubPointer_(params.hubPointer ? params.hubPointer : &HttpHubPointer) {}

bool HttpService::OpenHttpListenSocket() {
  socket_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  printf("http_sock = %d\n", socket_);
  if (socket_ < 0) return false;
  int one = 1;
  int result = setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  if (result != 0) printf("setsockopt for SO_REUSEADDR returns %d\n", result);
  // Taken over by every accepted socket: replies leave at once, and what the kernel holds for a client that does not
  // read is bounded (autotuning would let it grow to megabytes).
  setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  // A client is handed over once its request has begun to come (a silent one after a second), so that the worker
  // that takes it reads at once instead of waiting for it.
  setsockopt(socket_, IPPROTO_TCP, TCP_DEFER_ACCEPT, &one, sizeof(one));
  int sendBuffer = HTTPCommManager::kSocketSendBufferBytes;
  setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof(sendBuffer));
  int bound = -1;
  // The failure last told: a busy port is retried ten times a second, and is told once until what fails changes.
  std::string told;
  while (!Stopping()) {
    // Read at each try: the address may be set or change while the port is busy.
    const int port = device_->GetHttpPort();
    const std::string ip = device_->GetIpAddress();
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    int error = EINVAL;
    if (inet_pton(AF_INET, ip.c_str(), &address.sin_addr) == 1) {
      bound = bind(socket_, reinterpret_cast<struct sockaddr*>(&address), sizeof(address));
      error = errno;
    }
    if (bound == 0) break;
    const std::string failure = ip + ":" + std::to_string(port) + " " + std::to_string(error);
    if (failure != told) {
      told = failure;
      printf("bind returns %d\n", error);
      LogEvent(kSourceFile, 1, "system", -1, "VexoHTTP", LogTypeError, 0,
               "HTTP port %d on %.64s cannot be bound: %s (errno %d), trying again every 100 ms", port, ip.c_str(),
               strerror(error), error);
    }
    PauseMs(100);
  }
  if (bound != 0) return false;
  int listened = listen(socket_, 128);
  printf("b=%d l=%d\n", bound, listened);
  int flags = fcntl(socket_, F_GETFL, 0);
  fcntl(socket_, F_SETFL, flags | O_NONBLOCK);
  struct sockaddr_in actual = {};
  socklen_t size = sizeof(actual);
  if (getsockname(socket_, reinterpret_cast<struct sockaddr*>(&actual), &size) == 0) {
    boundPort_ = ntohs(actual.sin_port);
  }
  return listened == 0;
}

void HttpService::CloseHttpListenSocket() {
  if (socket_ < 0) return;
  shutdown(socket_, SHUT_RDWR);
  close(socket_);
  socket_ = -1;
}

void HttpService::Run() {
  printf("\thttp_ethernet_loop pid=%d\n", static_cast<int>(getpid()));
  manager_->SetDevice(device_);
  Http* hub = new Http(device_, manager_);
  manager_->SetHub(hub);
  // The hub takes router messages and events before anyone can see its pointer: a caller that waited for the
  // pointer never routes a message the hub misses.
  hub->Start();
  hubPointer_->store(hub);
  if (OpenHttpListenSocket()) {
    LogEvent(kSourceFile, 1, "system", -1, "VexoHTTP", LogTypeEvent, 10,
             "Starting HTTP service with PID=%d at http://%s:%d", static_cast<int>(getpid()),
             device_->GetIpAddress().c_str(), BoundPort());
    int64_t lastStartLive = Env::Clock().MonotonicNs() - 10 * kSecondNs;
    printf("http_ethernet_loop avant boucle\n");
    bool pending = true;
    while (!Stopping()) {
      manager_->AcceptConnections(socket_, pending);
      manager_->ReapConnections(&lastStartLive);
      hub->ServicePass();
      // The pass pause doubles as the wait for the next client or a freed slot.
      pending = manager_->WaitForWork(socket_, 1);
      manager_->CheckMessageRate();
    }
    LogEvent(kSourceFile, 1, "system", -1, "VexoHTTP", LogTypeEvent, 11, "Stopping HTTP service");
  }
  manager_->CloseAll();
  // What was promised before the stop (an incident's end, a change answered "OK") reaches the subscribers.
  hub->LetNotificationsLeave(kStopDeliveryNs);
  CloseHttpListenSocket();
  manager_->SetHub(nullptr);
  hubPointer_->store(nullptr);
  delete hub;
  boundPort_ = 0;
}

namespace {

struct Starter {
  std::mutex mutex;
  std::unique_ptr<HttpService> service;
  std::thread thread;
};

Starter& TheStarter() {
  static Starter* starter = new Starter;
  return *starter;
}

}  // namespace

bool StartHttpServerThread(HttpDeviceServices* device) {
  if (device == nullptr) return false;
  Starter& starter = TheStarter();
  std::lock_guard<std::mutex> lock(starter.mutex);
  if (starter.thread.joinable()) return false;
  printf("Starting Http\n");
  printf("http: %s:%d\n", device->GetIpAddress().c_str(), device->GetHttpPort());
  HttpServiceParams params;
  params.device = device;
  starter.service.reset(new HttpService(params));
  HttpStopFlag = 0;
  try {
    starter.thread = std::thread([service = starter.service.get()] { service->Run(); });
  } catch (const std::system_error&) {
    HttpStopFlag = 1;
    starter.service.reset();
    return false;
  }
  HttpDeviceWideSender().Start();
  return true;
}

void StopHttpServerThread() {
  Starter& starter = TheStarter();
  std::lock_guard<std::mutex> lock(starter.mutex);
  HttpStopFlag = 1;
  if (starter.thread.joinable()) starter.thread.join();
  starter.service.reset();
  HttpDeviceWideSender().Stop();
}

HttpMessageSendingService& HttpDeviceWideSender() {
  // Lives to the end of the process: producers may still hold a reference while the service stops.
  static HttpMessageSendingService* sender = new HttpMessageSendingService;
  return *sender;
}

int HttpBoundPort() {
  Starter& starter = TheStarter();
  std::lock_guard<std::mutex> lock(starter.mutex);
  return starter.service ? starter.service->BoundPort() : 0;
}
