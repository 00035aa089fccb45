/*
 * Fans each video frame out to a list of unicast clients that share one UDP socket. A write runs
 * on the caller's thread and holds the list mutex while each client cuts the frame into packets
 * for its own queue; the clients' threads do the sending. Adding a known address and port raises a
 * count instead of making a second entry, and deleting lowers it. Stopping a client joins its
 * thread, so that is done after the mutex is released.
 */
#include "messaging/RTPServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "foundation/LogEvent.h"

RTPServer::RTPServer(const std::string& address, int port) {
  socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in local;
  std::memset(&local, 0, sizeof local);
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address.c_str(), &local.sin_addr);
  if (socket_ < 0 || bind(socket_, reinterpret_cast<struct sockaddr*>(&local), sizeof local) != 0) {
    LogEvent(__FILE__, 1, "system", -1, "RTP", LogTypeError, 0, "RTP server cannot bind %s:%d", address.c_str(), port);
  }
  // Reads back the address really bound, since a requested port of 0 is replaced by one the kernel
  // picks. local is overwritten here and then also names the multicast interface.
  socklen_t length = sizeof local;
  if (socket_ >= 0 && getsockname(socket_, reinterpret_cast<struct sockaddr*>(&local), &length) == 0) {
    port_ = ntohs(local.sin_port);
  }
  if (socket_ >= 0) setsockopt(socket_, IPPROTO_IP, IP_MULTICAST_IF, &local.sin_addr, sizeof local.sin_addr);
}

RTPServer::~RTPServer() {
  std::vector<std::shared_ptr<RTPClient>> clients;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Emptying the list under the lock lets the joins below run without holding it.
    clients.swap(clients_);
  }
  // Every sender ends before the socket closes, whoever else still holds its client.
  for (const std::shared_ptr<RTPClient>& client : clients) client->Stop();
  clients.clear();
  if (socket_ >= 0) close(socket_);
}

int RTPServer::Write(const unsigned char* data, size_t size, const struct timeval& time) {
  return WriteAll(data, size, time);
}

int RTPServer::WriteAll(const unsigned char* data, size_t size, const struct timeval& time) {
  std::lock_guard<std::mutex> guard(lock_);
  // The lock is held until every client has queued the frame, so no client joins or leaves the
  // list halfway through it.
  for (const std::shared_ptr<RTPClient>& client : clients_) client->Write(data, size, time);
  if (!clients_.empty()) {
    std::vector<unsigned char> last = clients_.back()->GetPacketBuffer();
    // A last client that has built no packet yet leaves the earlier copy in place.
    if (!last.empty()) packet_.swap(last);
  }
  return 1;
}

std::vector<unsigned char> RTPServer::GetPacketBuffer() {
  std::lock_guard<std::mutex> guard(lock_);
  return packet_;
}

// The caller must hold lock_, which is not recursive. With the default limit of 1, a single client
// already makes the server full.
bool RTPServer::IsFullLocked() const { return static_cast<int>(clients_.size()) >= maxClients_; }

int RTPServer::AddClient(const std::string& address, int port) {
  std::lock_guard<std::mutex> guard(lock_);
  if (IsFullLocked() && !unlimited_) {
    LogEvent(__FILE__, 2, "system", -1, "RTP", LogTypeError, 0, "Max unicast clients already reached: [%d]",
             maxClients_);
    return 0;
  }
  for (const std::shared_ptr<RTPClient>& client : clients_) {
    if (client->Matches(address, port)) {
      // A second add takes the count from 1 to 2, so two DelClient calls are then needed to remove
      // the client.
      client->AddRef();
      return 1;
    }
  }
  clients_.push_back(std::make_shared<RTPClientH264>(socket_, address, port));
  return 1;
}

void RTPServer::DelClient(const std::string& address, int port) {
  std::shared_ptr<RTPClient> removed;  // stopped outside the lock
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = clients_.begin(); it != clients_.end(); ++it) {
      if (!(*it)->Matches(address, port)) continue;
      // Release returns the lowered count: 2 becomes 1 and the client stays, 1 becomes 0 and it
      // goes.
      if ((*it)->Release() <= 0) {
        removed = std::move(*it);
        clients_.erase(it);
      }
      // The erase has invalidated the iterator, so the loop must end here.
      break;
    }
  }
  // Its sender ends now, even while a look-up's caller still holds the client.
  if (removed) removed->Stop();
}

std::shared_ptr<RTPClient> RTPServer::FindClient(const std::string& address, int port) {
  std::lock_guard<std::mutex> guard(lock_);
  for (const std::shared_ptr<RTPClient>& client : clients_) {
    if (client->Matches(address, port)) return client;
  }
  return nullptr;
}

bool RTPServer::HasClient(const std::string& address, int port) { return GetClientRefCount(address, port) > 0; }

int RTPServer::GetClientRefCount(const std::string& address, int port) {
  std::lock_guard<std::mutex> guard(lock_);
  for (const std::shared_ptr<RTPClient>& client : clients_) {
    if (client->Matches(address, port)) return client->GetRefCount();
  }
  return 0;
}

bool RTPServer::IsFull() {
  std::lock_guard<std::mutex> guard(lock_);
  return IsFullLocked();
}

int RTPServer::GetClientCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return static_cast<int>(clients_.size());
}

int RTPServer::GetMaxClients() {
  std::lock_guard<std::mutex> guard(lock_);
  return maxClients_;
}

void RTPServer::SetMaxClients(int count) {
  std::lock_guard<std::mutex> guard(lock_);
  // Lowering the limit below the current count removes nobody; it only makes AddClient refuse.
  maxClients_ = count;
}

bool RTPServer::GetUnlimited() {
  std::lock_guard<std::mutex> guard(lock_);
  return unlimited_;
}

void RTPServer::SetUnlimited(bool unlimited) {
  std::lock_guard<std::mutex> guard(lock_);
  unlimited_ = unlimited;
}
