/*
 * Ties the relay, the serial slave and an optional watcher thread together and blocks the caller
 * until ServiceStopFlag is set, then stops them in order.
 */
#include "field/Rs485SlaveService.h"

#include <poll.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "field/FieldSockets.h"
#include "foundation/Env.h"
#include "foundation/PackagePaths.h"
#include "messaging/XmlTcpService.h"

namespace {
constexpr int64_t kWatchPeriodNs = 1000000000LL;
}

bool MainProcessAlive(pid_t pid) {
  char path[64];
  snprintf(path, sizeof(path), "/proc/%d/cmdline", static_cast<int>(pid));
  FILE* file = fopen(path, "rb");
  if (file == nullptr) return false;
  char line[256] = {0};
  // One byte of the zeroed buffer is left unread so that the line stays terminated; nothing read
  // counts as not alive.
  size_t n = fread(line, 1, sizeof(line) - 1, file);
  fclose(file);
  if (n == 0) return false;
  const char* main = GetMainBinaryPath();
  return std::strncmp(line, main, std::strlen(main)) == 0;
}

int StartRs485Slave(Rs485SlaveServiceParams params) {
  // Declared before the slave, which keeps a pointer to it, so the relay is destroyed last.
  Rs485Relay relay(params.relay);
  params.slave.relay = &relay;
  Rs485Slave slave(params.slave);
  if (!slave.Start()) return -1;
  relay.Start();
  std::atomic<bool> stopWatching{false};
  std::thread watcher;
  if (params.watchedPid > 0) {
    watcher = std::thread([&] {
      while (FieldSockets::SleepUntil(Env::Clock().MonotonicNs() + kWatchPeriodNs, stopWatching)) {
        if (!MainProcessAlive(params.watchedPid)) {
          ServiceStopFlag.store(1);
          return;
        }
      }
    });
  }
  while (ServiceStopFlag.load() == 0) poll(nullptr, 0, FieldSockets::kPollSliceMs);
  // Set before the join so that the watcher can leave its wait.
  stopWatching.store(true);
  if (watcher.joinable()) watcher.join();
  slave.Stop();
  relay.Stop();
  return 0;
}
