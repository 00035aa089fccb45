// One notification request that the device sends to a receiver over a connection of its own: a GET, or a POST
// with a text body, with Basic authorization. Used by one sending thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

class DeliveryLatch;

struct HttpMsgToSendParams {
  std::string ip;         // dotted IPv4
  int port = 0;           // low 16 bits used
  std::string user;
  std::string password;
  std::string path;       // after the '/', may carry a query
  bool hasBody = false;   // POST when set
  std::string body;
  std::string bindAddress;  // the device's own address; empty: unbound
  // The public-address query: the answer is read for "Current IP Address: " and what every attempt found ("" when
  // it failed or found none) goes to reportPublicAddress.
  bool publicAddressMark = false;
  std::function<void(const std::string& address)> reportPublicAddress;
};

// The dotted IPv4 address that follows "Current IP Address: " in an echo service's answer, up to the next '<'; ""
// when the marker is missing or what follows is not such an address (it goes into request paths).
std::string PublicAddressFromReply(const std::string& reply);

// The first IPv4 address of the name (DNS, type A), dotted; "" when there is none or the query failed.
std::string ResolveHostAddress(const char* name);

// Time limits of one attempt, on the kernel's monotonic clock (a link's times; the connect waits in real time).
struct HttpSendLimits {
  int connectMs = 5000;
  int64_t stallNs = 10LL * 1000000000LL;   // no byte accepted for this long: failed
  int64_t replyNs = 5LL * 1000000000LL;    // how long the answer to a request is awaited
};

class HttpMsgToSend {
 public:
  explicit HttpMsgToSend(const HttpMsgToSendParams& params);
  // Counts its latch down when it is dropped without delivery.
  ~HttpMsgToSend();
  HttpMsgToSend(const HttpMsgToSend&) = delete;
  HttpMsgToSend& operator=(const HttpMsgToSend&) = delete;

  // The request bytes: "GET /%s HTTP/1.1\r\nHost: %s:%d\r\nAuthorization: Basic %s\r\n\r\n\r\n\r\n" or
  // "POST /%s HTTP/1.1\r\nHost: %s:%d\r\nAuthorization: Basic %s\r\nContent-type: text/plain\r\n
  // Content-Length: %d\r\n\r\n%s\r\n\r\n".
  std::string RequestText() const;
  // Base64 of "user:password".
  std::string Authorization() const;

  // One attempt: connect (bound to the device address), send every byte (and, but for an awaited "measure", end
  // the sending side), then wait for the answer's status line, the receiver's close or replyNs, so that requests
  // sent one after the other reach a receiver in that order.
  // Sending every byte delivers the request; only an awaited "measure" also needs "200 OK" in the answer. No other
  // answer is judged, so a receiver's status code never holds the requests behind this one.
  // cancel (may be null): set by another thread, it ends the attempt within a poll slice (failed).
  bool Send(const HttpSendLimits& limits = HttpSendLimits(), const std::atomic<bool>* cancel = nullptr);

  const HttpMsgToSendParams& Params() const { return params_; }
  // What the request holds while it waits: its path and body.
  size_t Bytes() const { return params_.path.size() + params_.body.size(); }
  bool waitForResponse = false;
  int tries = 0;
  int64_t lastTryNs = 0;  // monotonic; 0: never tried
  // Marks the request delivered (or given up for good): its latch is counted down once.
  void Finish();
  void SetLatch(std::shared_ptr<DeliveryLatch> latch) { latch_ = std::move(latch); }

 private:
  // One connection, the request sent and, when asked for, the answer read into reply.
  bool Attempt(const HttpSendLimits& limits, const std::atomic<bool>* cancel, std::string* reply);

  HttpMsgToSendParams params_;
  std::shared_ptr<DeliveryLatch> latch_;
};

// Takes the oldest request of a full queue off it, never the one being sent; the caller deletes it (null when
// only the one being sent is queued).
HttpMsgToSend* TakeOldestIdle(std::deque<HttpMsgToSend*>& queue, const HttpMsgToSend* inFlight);
