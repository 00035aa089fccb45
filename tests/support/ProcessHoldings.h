// What a process holds, read from /proc: its open sockets (any kind and state, a connection already shut down but
// not yet closed included), its threads, its resident memory and what the kernel holds for its clients. For the
// tests that bound what clients cost.
#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

// The inode of each open socket of the process ("socket:[<inode>]" in /proc/<pid>/fd).
inline std::vector<std::string> SocketInodes(pid_t pid) {
  const std::string base = "/proc/" + std::to_string(pid) + "/fd/";
  std::vector<std::string> inodes;
  std::unique_ptr<DIR, int (*)(DIR*)> fds(opendir(base.c_str()), closedir);
  while (struct dirent* entry = fds ? readdir(fds.get()) : nullptr) {
    char target[64];
    const ssize_t length = readlink((base + entry->d_name).c_str(), target, sizeof target - 1);
    if (length <= 8 || std::strncmp(target, "socket:[", 8) != 0) continue;
    inodes.emplace_back(target + 8, static_cast<size_t>(length) - 9);
  }
  return inodes;
}

inline size_t SocketCount(pid_t pid) { return SocketInodes(pid).size(); }

// The process's sockets other than local (AF_UNIX) ones: its network sockets, a connection reset but not yet
// closed included. Local ones (the platform's bus, its overlay channels) come and go with the platform's work.
inline size_t NetworkSocketCount(pid_t pid) {
  std::unordered_set<std::string> local;
  std::ifstream unixTable("/proc/net/unix");
  std::string line;
  std::getline(unixTable, line);  // the column names
  while (std::getline(unixTable, line)) {
    char inode[32];
    // "Num RefCount Protocol Flags Type St Inode Path"
    if (std::sscanf(line.c_str(), "%*s %*s %*s %*s %*s %*s %31s", inode) == 1) local.insert(inode);
  }
  size_t count = 0;
  for (const std::string& inode : SocketInodes(pid)) count += local.count(inode) == 0 ? 1 : 0;
  return count;
}

inline size_t ThreadCount(pid_t pid) {
  size_t count = 0;
  std::unique_ptr<DIR, int (*)(DIR*)> tasks(opendir(("/proc/" + std::to_string(pid) + "/task").c_str()), closedir);
  while (struct dirent* entry = tasks ? readdir(tasks.get()) : nullptr) count += entry->d_name[0] != '.' ? 1 : 0;
  return count;
}

// What the kernel holds for each established IPv4 connection whose local port is the given one (the server's side
// of its clients), from /proc/net/tcp: bytes it has still to send or have acknowledged, and bytes received that
// nobody has read yet.
struct KernelQueue {
  long send = 0;
  long receive = 0;
};
inline std::vector<KernelQueue> ConnectionQueues(int localPort) {
  std::vector<KernelQueue> queues;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    unsigned port = 0;
    unsigned state = 0;
    unsigned long sending = 0;
    unsigned long receiving = 0;
    // "sl: local_address:port rem_address:port st tx_queue:rx_queue ...", numbers in hexadecimal
    if (std::sscanf(line.c_str(), " %*d: %*8X:%4X %*8X:%*4X %2X %lX:%lX", &port, &state, &sending, &receiving) == 4 &&
        static_cast<int>(port) == localPort && state == 1) {
      queues.push_back(KernelQueue{static_cast<long>(sending), static_cast<long>(receiving)});
    }
  }
  return queues;
}

// The send queue of each of those connections.
inline std::vector<long> SendQueueBytes(int localPort) {
  std::vector<long> sending;
  for (const KernelQueue& queue : ConnectionQueues(localPort)) sending.push_back(queue.send);
  return sending;
}

// A field of /proc/<pid>/status in KiB ("VmRSS:", "VmHWM:"); -1 when missing or once the process is gone.
inline long StatusKb(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  const size_t length = std::strlen(field);
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, length, field) == 0) return std::atol(line.c_str() + length);
  }
  return -1;
}

// Resident memory in KiB.
inline long ResidentKb(pid_t pid) { return StatusKb(pid, "VmRSS:"); }

// Those connections' queues together, and the largest of them.
struct KernelQueues {
  size_t send = 0;
  size_t receive = 0;
  size_t largestSend = 0;
  size_t largestReceive = 0;
};
inline KernelQueues PortQueues(int localPort) {
  KernelQueues queues;
  for (const KernelQueue& queue : ConnectionQueues(localPort)) {
    const size_t send = static_cast<size_t>(queue.send);
    const size_t receive = static_cast<size_t>(queue.receive);
    queues.send += send;
    queues.receive += receive;
    if (send > queues.largestSend) queues.largestSend = send;
    if (receive > queues.largestReceive) queues.largestReceive = receive;
  }
  return queues;
}

// A joined thread is still counted by the kernel until it has finished leaving, a moment a loaded machine can
// stretch: a peak of threads may include the pair of one connection just reaped.
constexpr size_t kThreadsStillLeaving = 2;

// Samples a process's network sockets and threads every millisecond from a thread of its own and keeps the largest
// numbers beyond those held at construction (its own thread not counted when it watches this process). Local
// sockets are left out: the platform opens and closes them on its own, so a count taken while one is open would
// never be met again.
class HoldingsPeak {
 public:
  explicit HoldingsPeak(pid_t pid)
      : pid_(pid),
        own_(pid == getpid() ? 1 : 0),
        baseSockets_(NetworkSocketCount(pid)),
        baseThreads_(ThreadCount(pid)) {
    thread_ = std::thread([this] {
      while (!done_.load()) {
        const size_t sockets = NetworkSocketCount(pid_);
        const size_t threads = ThreadCount(pid_);
        if (sockets > sockets_.load()) sockets_ = sockets;
        if (threads > threads_.load()) threads_ = threads;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~HoldingsPeak() { Stop(); }
  HoldingsPeak(const HoldingsPeak&) = delete;
  HoldingsPeak& operator=(const HoldingsPeak&) = delete;

  void Stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  size_t ExtraSockets() const { return Beyond(sockets_.load(), baseSockets_); }
  size_t ExtraThreads() const { return Beyond(threads_.load(), baseThreads_ + own_); }
  // Whether the process holds again no more than it held at construction (a thread of the platform's own work may
  // have been running then).
  bool BackToStart() const {
    return NetworkSocketCount(pid_) <= baseSockets_ && ThreadCount(pid_) <= baseThreads_;
  }

 private:
  static size_t Beyond(size_t value, size_t base) { return value > base ? value - base : 0; }

  pid_t pid_;
  size_t own_;
  size_t baseSockets_;
  size_t baseThreads_;
  std::atomic<bool> done_{false};
  std::atomic<size_t> sockets_{0};
  std::atomic<size_t> threads_{0};
  std::thread thread_;
};
