// HTTPClient: one prepared HTTP/1.1 request on a plain TCP socket within 20 s, then a short look at the answer's
// status; a stop signal ends any wait at once. One object per attempt, on one thread.
#pragma once

#include <string>

class StopSignal;

class HTTPClient {
 public:
  enum Result { kDone = 0, kLookupFailed = 1, kNoConnection = 2, kNotConnected = 3, kInterrupted = 4, kWriteError = 5,
                kRefusedStatus = 6, kBusyStatus = 7 };
  // How long an answer is awaited once the request is written, and how much of its head is read.
  static constexpr long long kAnswerWaitNs = 1000000000LL;
  static constexpr size_t kMaxAnswerHead = 4096;

  // XML push: "POST /<dataTypeName> HTTP/1.1" (absolute-form through a proxy).
  static HTTPClient Plain(const std::string& host, int port, const std::string& dataTypeName, const std::string& body,
                          const char* proxy, int proxyPort);
  // JSON push to "/api/push/1.0/<dataset>/realtime/push/?<apikey|pushkey>=<key>" (always absolute-form).
  static HTTPClient Push(const std::string& host, int port, const std::string& dataset, int keyType,
                         const std::string& key, const std::string& body, const char* proxy, int proxyPort);
  ~HTTPClient();
  HTTPClient(HTTPClient&& other) noexcept;
  HTTPClient(const HTTPClient&) = delete;
  HTTPClient& operator=(const HTTPClient&) = delete;
  HTTPClient& operator=(HTTPClient&&) = delete;

  void SetStopSignal(const StopSignal* stop) { stop_ = stop; }
  int Connect();
  // Writes the whole request; once every byte is written the request is delivered (kDone), unless the answer
  // read within kAnswerWaitNs (until its final status line is complete, the peer closes, kMaxAnswerHead bytes
  // came or the wait ends; then what already arrived is read too) has a final status that is not 2xx:
  // kBusyStatus for one that may pass later (408, 429, 5xx), kRefusedStatus for any other
  // (PushOutcomeOfStatus). The status is judged by FinalStatus, so a status line cut after its code counts.
  // Silence, a close without a final status code, an answer that is not HTTP and a stop during the wait before
  // any code are kDone.
  int Send();
  // The answer's final status, 0 when the peer gave none.
  int GetStatus() const { return status_; }

  // The answer read so far: the status of its first final status line ("HTTP/<d>.<d> <3 digits>" and one more
  // character; interim 1xx answers and their heads are passed over), 0 while none is complete or when the answer
  // is not HTTP. complete: nothing more is needed to judge it.
  static int AnswerStatus(const std::string& answer, bool* complete);
  // The same once nothing more will come (the peer closed, the wait ended, the head's bound was reached): a
  // final status line that ends right after its three digits counts by them. 0 when no final code came whole.
  static int FinalStatus(const std::string& answer);
  const std::string& GetRequest() const { return request_; }

 private:
  HTTPClient() = default;
  // Waits for the socket until the overall deadline; false on time-out or stop.
  bool WaitFor(short events);

  std::string request_;
  std::string host_;
  int port_ = 0;
  bool useProxy_ = false;
  std::string proxyServer_;
  int proxyPort_ = 0;
  int socket_ = -1;
  int status_ = 0;
  long long deadlineNs_ = 0;
  const StopSignal* stop_ = nullptr;
};
