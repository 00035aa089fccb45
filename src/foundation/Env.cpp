#include "foundation/Env.h"

#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "foundation/HostOperations.h"
#include "foundation/SwapGate.h"

namespace {

std::mutex g_rootLock;
bool g_rootRead = false;
std::mutex g_kernelLock;

// Built on first use and never destroyed: objects built before main (or still running at exit) read the
// prefix too, and a later static initialisation must not wipe a prefix already read.
std::string& Root() {
  static std::string* root = new std::string();
  return *root;
}

// The tests' stand-in for the kernel's files; empty: the kernel's own. Never destroyed, as the root.
std::string& KernelPrefix() {
  static std::string* prefix = new std::string();
  return *prefix;
}

std::string Joined(const std::string& prefix, const std::string& absolutePath) {
  if (prefix.empty()) return absolutePath;
  if (!absolutePath.empty() && absolutePath[0] != '/') return prefix + "/" + absolutePath;
  return prefix + absolutePath;
}

std::string WithoutTrailingSlashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// A relative prefix taken against the working folder of now: the program changes folder at start, after which a
// relative one would name a tree inside its package folder. Unchanged when the folder cannot be told.
std::string Absolute(const std::string& prefix) {
  if (prefix.empty() || prefix[0] == '/') return prefix;
  char* folder = getcwd(nullptr, 0);
  if (folder == nullptr) return prefix;
  std::string whole = folder;
  std::free(folder);
  std::string rest = prefix;
  while (rest.compare(0, 2, "./") == 0) rest.erase(0, 2);
  if (rest == ".") return WithoutTrailingSlashes(whole);
  return WithoutTrailingSlashes(whole) + "/" + rest;
}

class RealTimeSource : public TimeSource {
 public:
  int64_t RealtimeNs() override { return Read(CLOCK_REALTIME); }
  // The host's clock is never set from here: the request goes to the host-operation seam.
  bool SetRealtimeNs(int64_t ns) override { return Env::Host().SetWallClock(ns); }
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

// Never destroyed: threads still running while the process exits (the log writer, detached workers) keep
// reading the clock after static destructors have run.
TimeSource& RealClock() {
  static RealTimeSource* real = new RealTimeSource();
  return *real;
}

// The clock every caller gets: a forwarder that never goes away, so a thread that kept the reference from
// Env::Clock() across a swap reads the clock now in force, never one a test has destroyed.
class ForwardingClock : public TimeSource {
 public:
  int64_t RealtimeNs() override {
    return gate_.Call(RealClock(), [](TimeSource& source) { return source.RealtimeNs(); });
  }
  bool SetRealtimeNs(int64_t ns) override {
    return gate_.Call(RealClock(), [ns](TimeSource& source) { return source.SetRealtimeNs(ns); });
  }
  int64_t MonotonicNs() override {
    return gate_.Call(RealClock(), [](TimeSource& source) { return source.MonotonicNs(); });
  }
  int WaitUntil(pthread_cond_t* cond, pthread_mutex_t* mutex, int64_t deadlineNs) override {
    return gate_.Call(RealClock(), [=](TimeSource& source) { return source.WaitUntil(cond, mutex, deadlineNs); });
  }
  int PollUntil(struct pollfd* fds, nfds_t count, int64_t deadlineNs) override {
    return gate_.Call(RealClock(), [=](TimeSource& source) { return source.PollUntil(fds, count, deadlineNs); });
  }
  void Install(TimeSource* source) { gate_.Install(source); }

 private:
  SwapGate<TimeSource> gate_;
};

// Never destroyed, for the same reason as the real clock.
ForwardingClock& CurrentClock() {
  static ForwardingClock* clock = new ForwardingClock();
  return *clock;
}

// The kernel's clocks unless a test installed a source in their place; never destroyed either.
ForwardingClock& CurrentKernelClock() {
  static ForwardingClock* clock = new ForwardingClock();
  return *clock;
}

}  // namespace

int TimeSource::PollUntil(struct pollfd* fds, nfds_t count, int64_t deadlineNs) {
  const int64_t leftNs = deadlineNs - MonotonicNs();
  // Rounded up: poll never ends before the deadline, so a caller that finds it not reached waits again only after
  // a wake-up, never in a loop of empty polls.
  const int64_t leftMs = leftNs > 0 ? (leftNs + 999999) / 1000000 : 0;
  return poll(fds, count, leftMs < INT_MAX ? static_cast<int>(leftMs) : INT_MAX);
}

namespace Env {

std::string RootPrefix() {
  std::lock_guard<std::mutex> guard(g_rootLock);
  std::string& root = Root();
  if (!g_rootRead) {
    const char* env = std::getenv("CURBWARDEN_ROOT");
    root = WithoutTrailingSlashes(Absolute(env ? env : ""));
    g_rootRead = true;
  }
  return root;
}

void SetRootPrefix(const std::string& prefix) {
  std::lock_guard<std::mutex> guard(g_rootLock);
  Root() = WithoutTrailingSlashes(Absolute(prefix));
  g_rootRead = true;
}

std::string RootPath(const std::string& absolutePath) { return Joined(RootPrefix(), absolutePath); }

std::string KernelPath(const std::string& absolutePath) {
  std::string prefix;
  {
    std::lock_guard<std::mutex> guard(g_kernelLock);
    prefix = KernelPrefix();
  }
  return Joined(prefix, absolutePath);
}

void SetKernelFilesPrefix(const std::string& prefix) {
  std::lock_guard<std::mutex> guard(g_kernelLock);
  KernelPrefix() = WithoutTrailingSlashes(prefix);
}

TimeSource& Clock() { return CurrentClock(); }

void SetClock(TimeSource* source) { CurrentClock().Install(source); }

TimeSource& KernelClock() { return CurrentKernelClock(); }

void SetKernelClock(TimeSource* source) { CurrentKernelClock().Install(source); }

int InitMonotonicCond(pthread_cond_t* cond) {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  int rc = pthread_cond_init(cond, &attr);
  pthread_condattr_destroy(&attr);
  return rc;
}

}  // namespace Env
