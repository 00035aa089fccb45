// A real Modbus TCP server (libmodbus) on 127.0.0.1 and a kernel-picked port, served by a thread of the test.
// It holds 16 coils from address 0; an address outside them gets libmodbus's own exception reply.
#pragma once
#include <arpa/inet.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

// Answers Modbus requests from a thread that lives as long as the object, one client at a time.
// The counters are atomic and mutex_ guards the coils, so a test can read both while the thread is
// working.
class ModbusTestServer {
 public:
  ModbusTestServer() {
    context_ = modbus_new_tcp("127.0.0.1", 0);
    mapping_ = modbus_mapping_new(16, 0, 0, 0);
    listenFd_ = modbus_tcp_listen(context_, 1);
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, when the socket is already listening and the port is known, so a test can
    // connect as soon as the constructor returns.
    thread_ = std::thread([this] { Serve(); });
  }
  ~ModbusTestServer() {
    // An idle Serve sees the flag after at most one 20 ms poll. The join comes before the frees
    // because the thread uses the socket, the mapping and the context.
    running_ = false;
    thread_.join();
    close(listenFd_);
    modbus_mapping_free(mapping_);
    modbus_free(context_);
  }
  ModbusTestServer(const ModbusTestServer&) = delete;
  ModbusTestServer& operator=(const ModbusTestServer&) = delete;

  int Port() const { return port_; }
  // Coils 0 to 15 as bits, bit i coil i.
  int Coils() {
    std::lock_guard<std::mutex> lock(mutex_);
    int bits = 0;
    // Coils 0 and 3 set give 1 + 8 = 9.
    for (int i = 0; i < 16; ++i) bits |= (mapping_->tab_bits[i] ? 1 : 0) << i;
    return bits;
  }
  int Requests() const { return requests_.load(); }
  int Connections() const { return connections_.load(); }

 private:
  void Serve() {
    while (running_) {
      pollfd listening{listenFd_, POLLIN, 0};
      if (poll(&listening, 1, 20) <= 0) continue;
      int client = accept(listenFd_, nullptr, nullptr);
      if (client < 0) continue;
      ++connections_;
      modbus_set_socket(context_, client);
      while (running_) {
        pollfd readable{client, POLLIN, 0};
        if (poll(&readable, 1, 20) <= 0) continue;
        uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
        int n = modbus_receive(context_, query);
        if (n < 0) break;
        if (n == 0) continue;
        // Counted before the reply goes out, so a client that has its answer finds its request in
        // Requests().
        ++requests_;
        // modbus_reply writes coils into the mapping, which Coils() must not read meanwhile.
        std::lock_guard<std::mutex> lock(mutex_);
        modbus_reply(context_, query, n, mapping_);
      }
      close(client);
    }
  }
  modbus_t* context_ = nullptr;
  modbus_mapping_t* mapping_ = nullptr;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> running_{true};
  std::atomic<int> requests_{0};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::thread thread_;
};
