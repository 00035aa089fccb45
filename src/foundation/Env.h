// The one seam between the system and its host: fixed absolute paths, the kernel's files and clocks.
// Every fixed path goes through Env::RootPath (prefix from CURBWARDEN_ROOT), every read of the kernel's figures
// ("/proc") through Env::KernelPath, every clock read and timed wait through Env::Clock(), or Env::KernelClock()
// for a link's rates and time-outs.
#pragma once

#include <poll.h>
#include <pthread.h>

#include <cstdint>
#include <string>

namespace Env {

// The root prefix: the value of CURBWARDEN_ROOT at first use (empty means the camera's own paths), a relative one
// taken against the working folder of that moment, so read it before anything changes folder.
std::string RootPrefix();
// Replaces the prefix for the rest of the process (tests), a relative one taken against the working folder; an
// empty text restores the camera's paths.
void SetRootPrefix(const std::string& prefix);
// Prefix + an absolute path such as "/usr/local/packages".
std::string RootPath(const std::string& absolutePath);

// Where the kernel's figures are read ("/proc/meminfo", "/proc/stat"): the running kernel's own, never under the
// root prefix, so a PC shows its real figures (only ever read: nothing is written there through this path).
// A test may show files of its own instead: prefix + the path.
std::string KernelPath(const std::string& absolutePath);
// Shows the kernel's files from prefix for the rest of the process (tests); an empty text restores the kernel's.
void SetKernelFilesPrefix(const std::string& prefix);

}  // namespace Env

// Wall clock, monotonic clock and the timed condition wait that goes with the monotonic clock.
// The real source asks the kernel; ManualTimeSource (tests) moves only when told to.
class TimeSource {
 public:
  virtual ~TimeSource() = default;
  // Nanoseconds since the epoch (UTC).
  virtual int64_t RealtimeNs() = 0;
  // Sets the wall clock; false when the host refuses.
  virtual bool SetRealtimeNs(int64_t ns) = 0;
  // Nanoseconds of a clock that never jumps.
  virtual int64_t MonotonicNs() = 0;
  // Waits on cond (mutex held by the caller) until signalled or until MonotonicNs() reaches deadlineNs.
  // Returns 0 when woken (possibly spuriously) and ETIMEDOUT when the deadline has passed.
  // cond must have been made by InitMonotonicCond.
  virtual int WaitUntil(pthread_cond_t* cond, pthread_mutex_t* mutex, int64_t deadlineNs) = 0;
  // Waits until one of the descriptors has an event it asks for or MonotonicNs() reaches deadlineNs, and returns
  // as poll() does (the descriptors ready, 0 at the deadline, -1 with errno). A source that moves by hand may
  // return 0 before its deadline, as a wake-up: callers look at the clock again. This one polls the kernel for the
  // time left on this source's monotonic clock.
  virtual int PollUntil(struct pollfd* fds, nfds_t count, int64_t deadlineNs);
};

namespace Env {

// The time source in force (the real one unless a test installed another). The reference stays valid for the
// life of the process and always reads the source installed at the time of each call; reads take no lock.
TimeSource& Clock();
// Installs a time source (not owned); null restores the real one. Returns once no call on the source it
// replaces is still running, so the caller may then destroy that source. An installed source's calls, its
// WaitUntil included, must return promptly (the manual source's waits last at most a few real milliseconds).
// Callable from any thread, but not while holding a mutex that a thread waiting in WaitUntil needs to return.
// Swaps are serialised.
void SetClock(TimeSource* source);
// The kernel's own clocks, whatever source Env::Clock() has (unless a test put one in their place): for a source
// that wraps them, and for a link's rates and time-outs, which are physical and run as socket waits do, never at
// the device's pace. Same life as Clock().
TimeSource& KernelClock();
// Installs a source in place of the kernel's clocks (not owned; null restores them), on the terms of SetClock.
// Tests only, to drive link time-outs by hand; a source installed here must not read KernelClock() itself.
void SetKernelClock(TimeSource* source);
// Initialises a condition whose timed waits run on the monotonic clock.
int InitMonotonicCond(pthread_cond_t* cond);

}  // namespace Env
