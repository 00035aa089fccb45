#include "http/HttpMsgToSend.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/Base64.h"
#include "foundation/Env.h"
#include "foundation/LogEvent.h"
#include "http/DeliveryLatch.h"
#include "vuro/DnsLookup.h"

namespace {

constexpr int kSliceMs = 50;

// A request's send and the wait for its answer are a link's times: on the kernel's clock, as the socket waits.
int64_t Now() { return Env::KernelClock().MonotonicNs(); }

bool Cancelled(const std::atomic<bool>* cancel) { return cancel != nullptr && cancel->load(); }

// A connected, non-blocking socket, or -1.
int Connect(const HttpMsgToSendParams& params, int connectMs, const std::atomic<bool>* cancel) {
  struct sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(params.port & 0xffff));
  if (inet_pton(AF_INET, params.ip.c_str(), &to.sin_addr) != 1) return -1;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (!params.bindAddress.empty()) {
    struct sockaddr_in from = {};
    from.sin_family = AF_INET;
    if (inet_pton(AF_INET, params.bindAddress.c_str(), &from.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<struct sockaddr*>(&from), sizeof(from)) != 0) {
      ConsolePrint(__FILE__, "//// bind returns %d\n", errno);
    }
  }
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&to), sizeof(to)) != 0) {
    if (errno != EINPROGRESS) {
      close(fd);
      return -1;
    }
    struct pollfd p = {fd, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof(error);
    int ready = 0;
    for (int waited = 0; ready == 0 && waited < connectMs && !Cancelled(cancel); waited += kSliceMs) {
      ready = poll(&p, 1, kSliceMs);
    }
    if (ready != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
      close(fd);
      return -1;
    }
  }
  return fd;
}

bool SendAll(int fd, const std::string& text, int64_t stallNs, const std::atomic<bool>* cancel) {
  size_t offset = 0;
  int64_t lastProgress = Now();
  while (offset < text.size()) {
    ssize_t n = send(fd, text.data() + offset, text.size() - offset, MSG_NOSIGNAL);
    if (n > 0) {
      offset += static_cast<size_t>(n);
      lastProgress = Now();
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    if (Now() - lastProgress >= stallNs || Cancelled(cancel)) return false;
    struct pollfd p = {fd, POLLOUT, 0};
    poll(&p, 1, kSliceMs);
  }
  return true;
}

constexpr const char* kPublicAddressMarker = "Current IP Address: ";

// The first bytes of the answer (at most 1023): read until it is complete (its status line, or with whole the
// public address), the receiver closes or the time passes, since it may come in several segments; empty when the
// receiver closed or stayed silent.
std::string ReadAnswer(int fd, int64_t replyNs, const std::atomic<bool>* cancel, bool whole) {
  constexpr size_t kMaxAnswer = 1023;
  std::string reply;
  int64_t deadline = Now() + replyNs;
  char buffer[kMaxAnswer];
  auto complete = [&] {
    if (!whole) return reply.find('\n') != std::string::npos;
    const size_t marker = reply.find(kPublicAddressMarker);
    return marker != std::string::npos && reply.find('<', marker) != std::string::npos;
  };
  while (Now() < deadline && !Cancelled(cancel) && reply.size() < kMaxAnswer && !complete()) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, kSliceMs) <= 0) continue;
    ssize_t n = recv(fd, buffer, kMaxAnswer - reply.size(), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n <= 0) break;
    reply.append(buffer, static_cast<size_t>(n));
  }
  return reply;
}

// Takes what the receiver has answered so far without waiting, so that the close does not reset a connection
// whose answer came before its request was read whole.
void DiscardAvailable(int fd) {
  char buffer[1024];
  while (recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT) > 0) {
  }
}

}  // namespace

HttpMsgToSend::HttpMsgToSend(const HttpMsgToSendParams& params) : params_(params) {}

HttpMsgToSend::~HttpMsgToSend() { Finish(); }

void HttpMsgToSend::Finish() {
  if (latch_) latch_->CountDown();
  latch_.reset();
}

std::string HttpMsgToSend::Authorization() const {
  std::string credentials = params_.user + ":" + params_.password;
  size_t n = 0;
  char* encoded = EncodeBase64(credentials.data(), credentials.size(), &n);
  std::string text(encoded, n);
  delete[] encoded;
  return text;
}

std::string HttpMsgToSend::RequestText() const {
  std::string host = params_.ip + ":" + std::to_string(params_.port);
  if (!params_.hasBody) {
    return "GET /" + params_.path + " HTTP/1.1\r\nHost: " + host + "\r\nAuthorization: Basic " + Authorization() +
           "\r\n\r\n\r\n\r\n";
  }
  return "POST /" + params_.path + " HTTP/1.1\r\nHost: " + host + "\r\nAuthorization: Basic " + Authorization() +
         "\r\nContent-type: text/plain\r\nContent-Length: " + std::to_string(params_.body.size()) + "\r\n\r\n" +
         params_.body + "\r\n\r\n";
}

bool HttpMsgToSend::Send(const HttpSendLimits& limits, const std::atomic<bool>* cancel) {
  std::string reply;
  const bool delivered = Attempt(limits, cancel, &reply);
  if (params_.publicAddressMark) {
    if (params_.reportPublicAddress) params_.reportPublicAddress(PublicAddressFromReply(reply));
    printf("HttpMsgToSend::SendHttp result=%d\n", delivered ? 1 : 0);
  }
  return delivered;
}

bool HttpMsgToSend::Attempt(const HttpSendLimits& limits, const std::atomic<bool>* cancel, std::string* reply) {
  int fd = Connect(params_, limits.connectMs, cancel);
  if (fd < 0) {
    if (!params_.hasBody) ConsolePrint(__FILE__, "!!! failed to send http !!!\n");
    return false;
  }
  bool delivered = SendAll(fd, RequestText(), limits.stallNs, cancel);
  const bool judged = waitForResponse && params_.hasBody && params_.path == "measure";
  if (delivered) {
    // The caller's next request leaves only once this one is answered (or the receiver closed, or replyNs
    // passed): a receiver that handles its connections side by side would otherwise see two changes in the
    // other order. Any request but the judged "measure" ends its sending side first, so that a receiver that
    // reads to the end of the connection answers or closes at once.
    if (!judged) shutdown(fd, SHUT_WR);
    *reply = ReadAnswer(fd, limits.replyNs, cancel, params_.publicAddressMark);
    if (judged) {
      if (!reply->empty()) {
        ConsolePrint(__FILE__, "[HTTP][%d bytes received]\n%s\n", static_cast<int>(reply->size()), reply->c_str());
      }
      delivered = reply->find("200 OK") != std::string::npos;
    }
  }
  DiscardAvailable(fd);
  close(fd);
  // An attempt ended by a stop has not been delivered, whatever it saw so far.
  return delivered && !Cancelled(cancel);
}

std::string PublicAddressFromReply(const std::string& reply) {
  const size_t marker = reply.find(kPublicAddressMarker);
  if (marker == std::string::npos) return std::string();
  const size_t start = marker + std::strlen(kPublicAddressMarker);
  const size_t end = reply.find('<', start);
  const std::string text = reply.substr(start, end == std::string::npos ? std::string::npos : end - start);
  struct in_addr address;
  if (text.size() > 31 || inet_pton(AF_INET, text.c_str(), &address) != 1) return std::string();
  return text;
}

std::string ResolveHostAddress(const char* name) {
  std::vector<std::string> addresses;
  if (name == nullptr || !LookUpIPv4Addresses(name, &addresses)) {
    printf("res_query failed!\n");
    return std::string();
  }
  return addresses.empty() ? std::string() : addresses.front();
}

HttpMsgToSend* TakeOldestIdle(std::deque<HttpMsgToSend*>& queue, const HttpMsgToSend* inFlight) {
  auto oldest = queue.begin();
  if (oldest != queue.end() && *oldest == inFlight) ++oldest;
  if (oldest == queue.end()) return nullptr;
  HttpMsgToSend* taken = *oldest;
  queue.erase(oldest);
  return taken;
}
