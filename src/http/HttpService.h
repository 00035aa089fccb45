// The HTTP command server's service thread: it owns the listening socket on the device's address and, pass after
// pass, accepts clients, reaps finished connections, keeps live images coming, runs the hub's periodic work and
// checks the rate of sent messages, until its stop flag is set. The starters run one service per process.
#pragma once

#include <atomic>

class Http;
class HTTPCommManager;
class HttpDeviceServices;

// 1 while the HTTP service is stopped; the starter clears it, the application sets it to stop the service.
extern std::atomic<int> HttpStopFlag;
// The hub while the service runs, null otherwise.
extern std::atomic<Http*> HttpHubPointer;

struct HttpServiceParams {
  HttpDeviceServices* device = nullptr;   // not owned; outlives the service
  HTTPCommManager* manager = nullptr;     // null: the process-wide manager
  std::atomic<int>* stopFlag = nullptr;   // null: HttpStopFlag
  std::atomic<Http*>* hubPointer = nullptr;  // null: HttpHubPointer
};

class HttpService {
 public:
  explicit HttpService(const HttpServiceParams& params);
  HttpService(const HttpService&) = delete;
  HttpService& operator=(const HttpService&) = delete;

  // The thread body: runs until the stop flag is set, then closes every connection and the socket and destroys
  // the hub.
  void Run();
  // The port the socket is bound to, 0 before binding.
  int BoundPort() const { return boundPort_.load(); }

 private:
  // Binds (retrying every 100 ms until it works or the stop flag is set) and listens; false when stopped first.
  // A failure is logged with the address, port and reason once, and again only when one of them changes.
  bool OpenHttpListenSocket();
  void CloseHttpListenSocket();
  bool Stopping() const { return stopFlag_->load() != 0; }

  HttpDeviceServices* device_;
  HTTPCommManager* manager_;
  std::atomic<int>* stopFlag_;
  std::atomic<Http*>* hubPointer_;
  int socket_ = -1;
  std::atomic<int> boundPort_{0};
};

// Prints the address, clears HttpStopFlag and starts the service thread; false when it could not start or a
// service already runs. The device is not owned and must outlive StopHttpServerThread.
bool StartHttpServerThread(HttpDeviceServices* device);
// Joins the service thread once HttpStopFlag has been set (sets it when it is not).
void StopHttpServerThread();
// The port of the running service, 0 while it has not bound.
int HttpBoundPort();
class HttpMessageSendingService;
// The device-wide outgoing-request queue that StartHttpServerThread starts with the service.
HttpMessageSendingService& HttpDeviceWideSender();
