// Who sent a received VNX message, for the parts that give each client its own share of a bound (the backup
// requests): one XML-over-TCP connection, the RS485 link, multicast, or the address of an HTTP client. Plain data.
#pragma once

#include <functional>
#include <string>

struct VnxSender {
  // Names the client among the others ("" for none known: all such share one).
  std::string key;
  // Whose lines the ones logged for the message are (LogClientScope): the peer's address or the link's name.
  std::string logClient;
  // Replies addressed to the message's "source" reach it (false over HTTP, which is answered before it runs).
  bool addressable = true;
  // Whether the client is still there; null: for as long as the process runs. May be called under another
  // part's lock: it takes only its own table's lock.
  std::function<bool()> present;
};
