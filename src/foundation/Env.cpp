#include "foundation/Env.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <sys/time.h>

namespace {

std::mutex g_rootLock;
bool g_rootRead = false;
std::string g_root;

class RealTimeSource : public TimeSource {
 public:
  int64_t RealtimeNs() override { return Read(CLOCK_REALTIME); }
  bool SetRealtimeNs(int64_t ns) override {
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(ns / 1000000000LL);
    ts.tv_nsec = static_cast<long>(ns % 1000000000LL);
    return clock_settime(CLOCK_REALTIME, &ts) == 0;
  }
  int64_t MonotonicNs() override { return Read(CLOCK_MONOTONIC); }
  int WaitUntil(pthread_cond_t* cond, pthread_mutex_t* mutex, int64_t deadlineNs) override {
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(deadlineNs / 1000000000LL);
    ts.tv_nsec = static_cast<long>(deadlineNs % 1000000000LL);
    int rc = pthread_cond_timedwait(cond, mutex, &ts);
    return rc == ETIMEDOUT ? ETIMEDOUT : 0;
  }

 private:
  static int64_t Read(clockid_t id) {
    struct timespec ts;
    clock_gettime(id, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
  }
};

RealTimeSource g_realClock;
TimeSource* g_clock = nullptr;
std::mutex g_clockLock;

}  // namespace

namespace Env {

std::string RootPrefix() {
  std::lock_guard<std::mutex> guard(g_rootLock);
  if (!g_rootRead) {
    const char* env = std::getenv("CURBWARDEN_ROOT");
    g_root = env ? env : "";
    while (!g_root.empty() && g_root.back() == '/') g_root.pop_back();
    g_rootRead = true;
  }
  return g_root;
}

void SetRootPrefix(const std::string& prefix) {
  std::lock_guard<std::mutex> guard(g_rootLock);
  g_root = prefix;
  while (!g_root.empty() && g_root.back() == '/') g_root.pop_back();
  g_rootRead = true;
}

std::string RootPath(const std::string& absolutePath) {
  std::string root = RootPrefix();
  if (root.empty()) return absolutePath;
  if (!absolutePath.empty() && absolutePath[0] != '/') return root + "/" + absolutePath;
  return root + absolutePath;
}

TimeSource& Clock() {
  std::lock_guard<std::mutex> guard(g_clockLock);
  return g_clock ? *g_clock : static_cast<TimeSource&>(g_realClock);
}

void SetClock(TimeSource* source) {
  std::lock_guard<std::mutex> guard(g_clockLock);
  g_clock = source;
}

int InitMonotonicCond(pthread_cond_t* cond) {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  int rc = pthread_cond_init(cond, &attr);
  pthread_condattr_destroy(&attr);
  return rc;
}

}  // namespace Env
