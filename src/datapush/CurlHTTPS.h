// CurlHTTPS: one POST through one libcurl easy handle (HTTP or HTTPS with peer and host verification against a
// CA file, an HTTP proxy, pre-resolved host addresses). One object per attempt, on one thread; a stop signal
// given to it aborts a transfer in flight.
#pragma once

#include <curl/curl.h>

#include <string>

#include "datapush/PushOutcome.h"
#include "foundation/PercentEncoding.h"

class StopSignal;

class CurlHTTPS {
 public:
  // Connect limit 5 s; transfer limit 20 s (TransferLimitSec).
  CurlHTTPS();
  ~CurlHTTPS();
  CurlHTTPS(const CurlHTTPS&) = delete;
  CurlHTTPS& operator=(const CurlHTTPS&) = delete;

  // JSON push: "<scheme>://<host>:<port>/api/push/1.0/<dataset>/realtime/push/?<keyName>=<key>", dataset and key
  // percent-encoded, IPv6 literals in brackets. proxy: null or empty for none.
  void SetupCloudPush(const std::string& host, int port, const std::string& dataset, const std::string& keyName,
                      const std::string& key, bool https, const char* proxy, int proxyPort, const std::string& caFile);
  // XML push: "<scheme>://<host>:<port>/<dataTypeName>".
  void SetupPlainPush(const std::string& host, int port, const std::string& dataTypeName, bool https,
                      const char* proxy, int proxyPort, const std::string& caFile);
  void SetStopSignal(const StopSignal* stop) { stop_ = stop; }
  // Resolves a name into the pre-resolved list (DNS type A); false (and error 6) when it cannot be resolved.
  bool ResolveHost(const std::string& name, int port);

  // kDelivered only when the exchange completed with a 2xx status; kRefused when it completed with a status the
  // endpoint will always give (PushOutcomeOfStatus); kRetry for a failed transfer or a status that may pass
  // later. Unless delivered, the error text names the status ("HTTP status 400") or libcurl's message.
  PushOutcome Post(const std::string& body);
  const std::string& GetErrorText() const { return errorText_; }
  long GetStatus() const { return status_; }
  const std::string& GetUrl() const { return url_; }

  // The transfer limit of new objects (20 s; tests lower it).
  static int TransferLimitSec();
  static void SetTransferLimitSec(int seconds);

 private:
  void SetupCommon(const std::string& host, int port, const char* contentType, bool https, const char* proxy,
                   int proxyPort, const std::string& caFile);
  static size_t Discard(char* data, size_t size, size_t count, void* user);
  static int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

  CURL* curl_ = nullptr;
  curl_slist* headers_ = nullptr;
  curl_slist* resolve_ = nullptr;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
  std::string errorText_;
  std::string scheme_ = "http";
  std::string url_;
  int errorCode_ = 0;
  long status_ = 0;
  const StopSignal* stop_ = nullptr;
};

// "[addr]" for an IPv6 literal, the host itself otherwise.
std::string UrlHost(const std::string& host);
bool IsIpLiteral(const std::string& host);
