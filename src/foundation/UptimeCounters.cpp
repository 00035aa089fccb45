#include "foundation/UptimeCounters.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/Env.h"

namespace {

// The process start is field 22 of the stat line. The command name (field 2) is in parentheses and
// may itself hold spaces and ')', so counting starts after the last ')': the next field there is 3.
constexpr int kStartTimeField = 22;
constexpr int kFirstFieldAfterName = 3;

int32_t MonotonicSeconds() { return static_cast<int32_t>(Env::Clock().MonotonicNs() / 1000000000LL); }

}  // namespace

int64_t UptimeCounters::ParseProcessStart(const char* statLine, long ticksPerSecond) {
  if (statLine == nullptr || ticksPerSecond <= 0) return -1;
  const char* p = std::strrchr(statLine, ')');
  if (p == nullptr) return -1;
  ++p;
  for (int field = kFirstFieldAfterName; field <= kStartTimeField; ++field) {
    while (*p == ' ') ++p;
    if (*p == '\0' || *p == '\n') return -1;
    if (field == kStartTimeField) {
      if (*p < '0' || *p > '9') return -1;
      const unsigned long long ticks = std::strtoull(p, nullptr, 10);
      return static_cast<int64_t>(ticks / static_cast<unsigned long long>(ticksPerSecond));
    }
    while (*p != ' ' && *p != '\0' && *p != '\n') ++p;
  }
  return -1;
}

UptimeCounters::UptimeCounters() {
  pthread_mutex_init(&mutex_, nullptr);
  const std::string path = Env::KernelPath("/proc/" + std::to_string(getpid()) + "/stat");
  if (FILE* file = std::fopen(path.c_str(), "r")) {
    char line[512];
    if (std::fgets(line, sizeof line, file) != nullptr) {
      const int64_t start = ParseProcessStart(line, sysconf(_SC_CLK_TCK));
      if (start > 0 && start <= INT32_MAX) processStart_ = static_cast<int32_t>(start);
    }
    std::fclose(file);
  }
  Refresh();
}

UptimeCounters::~UptimeCounters() { pthread_mutex_destroy(&mutex_); }

void UptimeCounters::Refresh() {
  // The monotonic clock counts from boot on the camera, which never suspends.
  const int32_t uptime = MonotonicSeconds();
  pthread_mutex_lock(&mutex_);
  hardwareUptime_ = uptime;
  softwareUptime_ = uptime > processStart_ ? uptime - processStart_ : 0;
  pthread_mutex_unlock(&mutex_);
}

int32_t UptimeCounters::GetHardwareUptime() {
  pthread_mutex_lock(&mutex_);
  const int32_t value = hardwareUptime_;
  pthread_mutex_unlock(&mutex_);
  return value;
}

int32_t UptimeCounters::GetSoftwareUptime() {
  pthread_mutex_lock(&mutex_);
  const int32_t value = softwareUptime_;
  pthread_mutex_unlock(&mutex_);
  return value;
}
