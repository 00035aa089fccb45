// UptimeCounters: seconds since boot and since this process started, refreshed on demand and read from any thread.
// The process start comes from the kernel's /proc/<pid>/stat (Env::KernelPath); boot time is the monotonic
// clock's zero.
#pragma once

#include <pthread.h>

#include <cstdint>

class UptimeCounters {
 public:
  UptimeCounters();
  ~UptimeCounters();
  UptimeCounters(const UptimeCounters&) = delete;
  UptimeCounters& operator=(const UptimeCounters&) = delete;

  // Re-reads the system uptime.
  void Refresh();
  int32_t GetHardwareUptime();
  int32_t GetSoftwareUptime();

  // Start time of a process in whole seconds after boot, from the text of its stat file; -1 when the
  // text holds no start time.
  static int64_t ParseProcessStart(const char* statLine, long ticksPerSecond);

 private:
  int32_t hardwareUptime_ = 0;
  int32_t softwareUptime_ = 0;
  int32_t processStart_ = 0;
  pthread_mutex_t mutex_;
};
