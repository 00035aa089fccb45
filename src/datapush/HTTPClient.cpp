// Raw HTTP client over a non-blocking socket with an overall deadline.
#include "datapush/HTTPClient.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>

#include "datapush/CurlHTTPS.h"
#include "datapush/PushOutcome.h"
#include "datapush/StopSignal.h"
#include "foundation/Env.h"

namespace {

constexpr long long kDeadlineNs = 20LL * 1000000000LL;
constexpr int kSliceMs = 100;  // how often a wait looks at the stop signal

// The connection's and the answer's deadlines are the peer's link: they run on the kernel's clock, as the socket
// waits do, never at the device's pace.
long long LinkNowNs() { return Env::KernelClock().MonotonicNs(); }

// The status of "HTTP/<digit>.<digit> <3 digits>" and the character after it at `at` in an answer; 0 for
// anything else. ended: nothing more will come, so the end of the answer may stand for that character.
int StatusAt(const std::string& answer, size_t at, bool ended) {
  auto digit = [&](size_t i) { return at + i < answer.size() && answer[at + i] >= '0' && answer[at + i] <= '9'; };
  const size_t left = answer.size() - at;
  if (left < 12 || (left == 12 && !ended) || answer.compare(at, 5, "HTTP/") != 0 || !digit(5) ||
      answer[at + 6] != '.' || !digit(7) || answer[at + 8] != ' ' || !digit(9) || !digit(10) || !digit(11) ||
      digit(12)) {
    return 0;
  }
  return (answer[at + 9] - '0') * 100 + (answer[at + 10] - '0') * 10 + (answer[at + 11] - '0');
}

// The first final status of the answer (see HTTPClient::AnswerStatus); ended as for StatusAt.
int ReadStatus(const std::string& answer, bool ended, bool* complete) {
  size_t at = 0;
  for (;;) {
    const int status = StatusAt(answer, at, ended);
    size_t line = answer.find('\n', at);
    if (status < 100 || status > 199) {
      *complete = line != std::string::npos || status != 0;
      return status;
    }
    // An interim answer: the final one begins after the empty line that ends its head.
    for (;;) {
      const size_t next = line == std::string::npos ? line : answer.find('\n', line + 1);
      if (next == std::string::npos) {
        *complete = false;
        return 0;
      }
      if (next == line + 1 || (next == line + 2 && answer[line + 1] == '\r')) {
        at = next + 1;
        break;
      }
      line = next;
    }
  }
}

std::string Authority(const std::string& host, int port) { return UrlHost(host) + ":" + std::to_string(port); }

}  // namespace

HTTPClient HTTPClient::Plain(const std::string& host, int port, const std::string& dataTypeName,
                             const std::string& body, const char* proxy, int proxyPort) {
  HTTPClient client;
  client.host_ = host;
  client.port_ = port;
  client.useProxy_ = proxy != nullptr && *proxy != '\0';
  if (client.useProxy_) {
    client.proxyServer_ = proxy;
    client.proxyPort_ = proxyPort;
  }
  const std::string target = client.useProxy_ ? "http://" + Authority(host, port) + "/" + dataTypeName
                                              : "/" + dataTypeName;
  client.request_ = "POST " + target + " HTTP/1.1\r\nHost: " + Authority(host, port) +
                    "\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\nContent-type: text/plain\r\n\r\n" + body + "\r\n\r\n";
  return client;
}

HTTPClient HTTPClient::Push(const std::string& host, int port, const std::string& dataset, int keyType,
                            const std::string& key, const std::string& body, const char* proxy, int proxyPort) {
  HTTPClient client;
  client.host_ = host;
  client.port_ = port;
  client.useProxy_ = proxy != nullptr && *proxy != '\0';
  if (client.useProxy_) {
    client.proxyServer_ = proxy;
    client.proxyPort_ = proxyPort;
  }
  client.request_ = "POST http://" + Authority(host, port) + "/api/push/1.0/" + PercentEncode(dataset) +
                    "/realtime/push/?" + (keyType == 1 ? "apikey" : "pushkey") + "=" + PercentEncode(key) +
                    " HTTP/1.1\r\nContent-type: application/json; charset=utf-8\r\nHost: " + Authority(host, port) +
                    "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body + "\r\n\r\n";
  return client;
}

HTTPClient::HTTPClient(HTTPClient&& other) noexcept
    : request_(std::move(other.request_)),
      host_(std::move(other.host_)),
      port_(other.port_),
      useProxy_(other.useProxy_),
      proxyServer_(std::move(other.proxyServer_)),
      proxyPort_(other.proxyPort_),
      socket_(other.socket_),
      status_(other.status_),
      deadlineNs_(other.deadlineNs_),
      stop_(other.stop_) {
  other.socket_ = -1;
}

HTTPClient::~HTTPClient() {
  if (socket_ >= 0) {
    shutdown(socket_, SHUT_WR);
    close(socket_);
  }
}

bool HTTPClient::WaitFor(short events) {
  for (;;) {
    if (stop_ != nullptr && stop_->IsRaised()) return false;
    const long long left = deadlineNs_ - LinkNowNs();
    if (left <= 0) return false;
    pollfd fd{socket_, events, 0};
    const int slice = static_cast<int>(std::min<long long>(left / 1000000 + 1, kSliceMs));
    const int ready = poll(&fd, 1, slice);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

int HTTPClient::Connect() {
  deadlineNs_ = LinkNowNs() + kDeadlineNs;
  const std::string target = useProxy_ ? proxyServer_ : host_;
  const std::string port = std::to_string(useProxy_ ? proxyPort_ : port_);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(target.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) return kLookupFailed;
  int result = kNoConnection;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (socket_ >= 0) close(socket_);
    socket_ = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (socket_ < 0) continue;
    if (connect(socket_, a->ai_addr, a->ai_addrlen) == 0) {
      result = kDone;
      break;
    }
    if (errno == EINTR) {
      result = kInterrupted;
      break;
    }
    if (errno != EINPROGRESS) continue;
    // The connection gets at most 5 s of the overall deadline.
    const long long saved = deadlineNs_;
    deadlineNs_ = std::min(saved, LinkNowNs() + 5LL * 1000000000LL);
    const bool writable = WaitFor(POLLOUT);
    deadlineNs_ = saved;
    if (stop_ != nullptr && stop_->IsRaised()) {
      result = kInterrupted;
      break;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (writable && getsockopt(socket_, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
      result = kDone;
      break;
    }
  }
  freeaddrinfo(found);
  if (result != kDone && socket_ >= 0) {
    close(socket_);
    socket_ = -1;
  }
  return result;
}

int HTTPClient::AnswerStatus(const std::string& answer, bool* complete) { return ReadStatus(answer, false, complete); }

int HTTPClient::FinalStatus(const std::string& answer) {
  bool complete = false;
  return ReadStatus(answer, true, &complete);
}

int HTTPClient::Send() {
  if (socket_ < 0) return kNotConnected;
  size_t sent = 0;
  while (sent < request_.size()) {
    const ssize_t n = send(socket_, request_.data() + sent, request_.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      if (!WaitFor(POLLOUT)) return kWriteError;
    } else {
      return kWriteError;
    }
  }
  // Every byte is out: delivered, unless the peer answers at once with a status that says otherwise. A silent
  // peer or one that closes without an answer has it (asking again would repeat the record every run).
  deadlineNs_ = std::min(deadlineNs_, LinkNowNs() + kAnswerWaitNs);
  std::string answer;
  char chunk[512];
  bool complete = false;
  bool waiting = true;
  while (!complete && answer.size() < kMaxAnswerHead) {
    // Once the wait has ended (its time or a stop), what already arrived is still read and judged.
    if (waiting) waiting = WaitFor(POLLIN);
    const ssize_t n = recv(socket_, chunk, std::min(sizeof chunk, kMaxAnswerHead - answer.size()), 0);
    if (n > 0) {
      answer.append(chunk, static_cast<size_t>(n));
      AnswerStatus(answer, &complete);
    } else if (n == 0 || !waiting || (errno != EAGAIN && errno != EINTR)) {
      break;
    }
  }
  // Nothing more will come: a status line cut after its code is judged by that code.
  status_ = FinalStatus(answer);
  if (status_ == 0) return kDone;
  switch (PushOutcomeOfStatus(status_)) {
    case PushOutcome::kDelivered: return kDone;
    case PushOutcome::kRetry: return kBusyStatus;
    case PushOutcome::kRefused: break;
  }
  return kRefusedStatus;
}
