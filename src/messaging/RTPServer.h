// Sends H.264 frames as RTP over UDP to a set of unicast clients, each with its own sender thread. The client list
// is guarded by the server's mutex (AddClient, DelClient, Write from any thread; frames from one writer at a time);
// removing a client stops and joins its thread, and so does destroying the server. Look-ups hand out a shared owner
// or a copy, never a pointer into the list, so nothing they give is freed by a later DelClient.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "messaging/OutputSink.h"
#include "messaging/RTPClient.h"

class RTPServer : public OutputSink {
 public:
  // A UDP socket bound to address:port (0: the kernel picks), multicast interface set to that address.
  RTPServer(const std::string& address, int port);
  ~RTPServer() override;
  RTPServer(const RTPServer&) = delete;
  RTPServer& operator=(const RTPServer&) = delete;

  int Write(const unsigned char* data, size_t size, const struct timeval& time) override;
  int WriteAll(const unsigned char* data, size_t size, const struct timeval& time);
  // 1 when added or its reference raised; 0 when the list is full (tested first, even for a known client).
  int AddClient(const std::string& address, int port);
  // Lowers the first matching client's reference; at 0 it is stopped and removed.
  void DelClient(const std::string& address, int port);
  // The client of that address and port, null when none. The caller shares its ownership: after a DelClient
  // that removes it, it stays valid, stopped: it sends nothing more and keeps nothing it is given.
  std::shared_ptr<RTPClient> FindClient(const std::string& address, int port);
  bool HasClient(const std::string& address, int port);
  int GetClientRefCount(const std::string& address, int port);
  bool IsFull();
  int GetClientCount();

  int GetMaxClients();
  void SetMaxClients(int count);
  bool GetUnlimited();
  void SetUnlimited(bool unlimited);
  int GetSocket() const { return socket_; }
  // A copy of the last packet a Write built (the last client's last packet: header and payload, at most
  // kHeaderBytes + kMaxPayload bytes); empty before the first.
  std::vector<unsigned char> GetPacketBuffer();
  // The bound port.
  int GetPort() const { return port_; }

 private:
  bool IsFullLocked() const;

  int socket_ = -1;
  int port_ = 0;
  std::mutex lock_;
  std::vector<std::shared_ptr<RTPClient>> clients_;  // GUARDED_BY(lock_)
  std::vector<unsigned char> packet_;                // GUARDED_BY(lock_)
  int maxClients_ = 1;                               // GUARDED_BY(lock_)
  bool unlimited_ = false;                           // GUARDED_BY(lock_)
};
