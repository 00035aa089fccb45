// libcurl POST with a CA file, a proxy and pre-resolved addresses.
#include "datapush/CurlHTTPS.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "datapush/StopSignal.h"
#include "vuro/DnsLookup.h"

namespace {

// Builds an HTTP POST on a libcurl easy handle, sends it and turns the result into a PushOutcome.
// A setup method fills in headers, TLS, proxy and pre-resolved addresses through SetupCommon, then
// composes the URL; Post sends the body after that. Setup returns no failure itself: a missing
// handle or an unresolved name is kept in errorCode_, which makes Post return kRetry without a
// transfer. The transfer limit is shared by all objects but read at construction, so a change does
// not reach an existing one.
std::atomic<int> g_transferLimitSec{20};

}  // namespace

bool IsIpLiteral(const std::string& host) {
  // Sized for the 16 bytes of an IPv6 address, which also holds the 4 bytes of an IPv4 one.
  unsigned char address[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

std::string UrlHost(const std::string& host) {
  unsigned char address[sizeof(in6_addr)];
  // ::1 becomes [::1], since its colons would otherwise run into the one before the port.
  return inet_pton(AF_INET6, host.c_str(), address) == 1 ? "[" + host + "]" : host;
}

int CurlHTTPS::TransferLimitSec() { return g_transferLimitSec.load(); }
void CurlHTTPS::SetTransferLimitSec(int seconds) { g_transferLimitSec.store(seconds); }

// libcurl takes a return other than size * count as a write error; claiming the full count drops
// the response body and lets the transfer go on.
size_t CurlHTTPS::Discard(char* /*data*/, size_t size, size_t count, void* /*user*/) { return size * count; }

int CurlHTTPS::Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const CurlHTTPS* self = static_cast<const CurlHTTPS*>(user);
  // A non-zero return makes libcurl abort the transfer, which Post then reports as kRetry.
  return self->stop_ != nullptr && self->stop_->IsRaised() ? 1 : 0;
}

CurlHTTPS::CurlHTTPS() {
  curl_ = curl_easy_init();
  if (curl_ == nullptr) {
    errorCode_ = CURLE_FAILED_INIT;
    errorText_ = "libcurl could not be initialised";
    return;
  }
  curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, errorBuffer_);
  curl_easy_setopt(curl_, CURLOPT_POST, 1L);
  curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, Discard);
  curl_easy_setopt(curl_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT, 5L);
  curl_easy_setopt(curl_, CURLOPT_TIMEOUT, static_cast<long>(TransferLimitSec()));
  // Keeps libcurl from using signals for its timeouts, as they would act on the whole process and
  // its other threads.
  curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, this);
  // libcurl calls Progress only while NOPROGRESS is 0, so the stop signal depends on this line.
  curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
}

CurlHTTPS::~CurlHTTPS() {
  if (curl_ != nullptr) curl_easy_cleanup(curl_);
  // libcurl does not copy these lists, so they have to outlive the handle's last use; null lists
  // are accepted.
  curl_slist_free_all(headers_);
  curl_slist_free_all(resolve_);
}

bool CurlHTTPS::ResolveHost(const std::string& name, int port) {
  std::vector<std::string> addresses;
  if (!LookUpIPv4Addresses(name, &addresses)) {
    // SetupCommon ignores the false returned below, so this code is what stops Post.
    errorCode_ = 6;
    errorText_ = "Could not resolve hostname '" + name + "'";
    return false;
  }
  for (const std::string& address : addresses) {
    resolve_ = curl_slist_append(resolve_, (name + ":" + std::to_string(port) + ":" + address).c_str());
  }
  return true;
}

void CurlHTTPS::SetupCommon(const std::string& host, int port, const char* contentType, bool https,
                            const char* proxy, int proxyPort, const std::string& caFile) {
  if (curl_ == nullptr) return;
  headers_ = curl_slist_append(headers_, contentType);
  // A header name without a value removes the header: libcurl then does not announce a larger body
  // with Expect: 100-continue and wait for the answer.
  headers_ = curl_slist_append(headers_, "Expect:");
  curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
  if (https) {
    scheme_ = "https";
    curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl_, CURLOPT_CAINFO, caFile.c_str());
  } else {
    curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "http");
  }
  const bool hasProxy = proxy != nullptr && *proxy != '\0';
  if (hasProxy) {
    // With a proxy the target name is left to the proxy, so just the proxy's own name is looked up
    // here.
    if (!IsIpLiteral(proxy)) ResolveHost(proxy, proxyPort);
    curl_easy_setopt(curl_, CURLOPT_PROXY, proxy);
    curl_easy_setopt(curl_, CURLOPT_PROXYPORT, static_cast<long>(proxyPort));
    curl_easy_setopt(curl_, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
  } else if (!IsIpLiteral(host) && proxy == nullptr) {
    ResolveHost(host, port);
  }
  (void)port;
  if (resolve_ != nullptr) curl_easy_setopt(curl_, CURLOPT_RESOLVE, resolve_);
}

void CurlHTTPS::SetupCloudPush(const std::string& host, int port, const std::string& dataset,
                               const std::string& keyName, const std::string& key, bool https, const char* proxy,
                               int proxyPort, const std::string& caFile) {
  SetupCommon(host, port, "Content-type: application/json; charset=utf-8", https, proxy, proxyPort, caFile);
  // SetupCommon has to run first, as it switches scheme_ to https. A dataset "a b" goes in as
  // a%20b.
  url_ = scheme_ + "://" + UrlHost(host) + ":" + std::to_string(port) + "/api/push/1.0/" + PercentEncode(dataset) +
         "/realtime/push/?" + keyName + "=" + PercentEncode(key);
  if (curl_ != nullptr) curl_easy_setopt(curl_, CURLOPT_URL, url_.c_str());
}

void CurlHTTPS::SetupPlainPush(const std::string& host, int port, const std::string& dataTypeName, bool https,
                               const char* proxy, int proxyPort, const std::string& caFile) {
  SetupCommon(host, port, "Content-Type: application/xml; charset=utf-8", https, proxy, proxyPort, caFile);
  url_ = scheme_ + "://" + UrlHost(host) + ":" + std::to_string(port) + "/" + dataTypeName;
  if (curl_ != nullptr) curl_easy_setopt(curl_, CURLOPT_URL, url_.c_str());
}

PushOutcome CurlHTTPS::Post(const std::string& body) {
  if (errorCode_ != 0 || curl_ == nullptr) return PushOutcome::kRetry;
  // The explicit size lets a body with zero bytes go out whole. libcurl keeps only the pointer set
  // below, so body must stay unchanged until the transfer returns.
  curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.c_str());
  // Emptied so that the test below can tell a message of this transfer from none, and fall back to
  // libcurl's general text.
  errorBuffer_[0] = '\0';
  const CURLcode result = curl_easy_perform(curl_);
  curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status_);
  if (result != CURLE_OK) {
    // The code stays set, so a further Post on this object returns kRetry at once.
    errorCode_ = result;
    errorText_ = errorBuffer_[0] != '\0' ? errorBuffer_ : curl_easy_strerror(result);
    return PushOutcome::kRetry;
  }
  if (status_ == 0) {
    errorText_ = "no HTTP status";
    return PushOutcome::kRetry;
  }
  // Redirects are not followed, so a 3xx status is judged here as it came.
  const PushOutcome outcome = PushOutcomeOfStatus(status_);
  if (outcome != PushOutcome::kDelivered) errorText_ = "HTTP status " + std::to_string(status_);
  return outcome;
}
