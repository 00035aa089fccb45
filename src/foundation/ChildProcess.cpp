#include "foundation/ChildProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/HostOperations.h"

namespace {

void CloseQuietly(int fd) {
  if (fd >= 0) close(fd);
}

void WriteAll(int fd, const char* text) {
  size_t length = std::strlen(text);
  while (length > 0) {
    ssize_t done = write(fd, text, length);
    if (done <= 0) return;
    text += done;
    length -= static_cast<size_t>(done);
  }
}

// Highest descriptor number the child may have inherited, taken before the child starts (no allocation there).
int DescriptorLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < 65536) {
    return static_cast<int>(limit.rlim_cur);
  }
  return 65536;
}

// Moves a pipe end above the standard descriptors (it keeps close-on-exec), so that the child's dup2 onto 0 and 1
// never meets a pipe end already sitting there.
bool AboveStandard(int* fd) {
  if (*fd > STDERR_FILENO) return true;
  int moved = fcntl(*fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return false;
  close(*fd);
  *fd = moved;
  return true;
}

// The child of vfork: it borrows the parent's memory and stack until execv, so it makes only system calls and
// writes nothing but its own locals. All signals are blocked on entry; no handler of the parent may run here.
[[noreturn]] void RunChild(int inputRead, int outputWrite, int limit, bool ownSession, char* const* argv) {
  // Straight to the kernel: the C library refuses to touch the two signals it keeps for itself, which an ancestor
  // may have left ignored, and a sanitizer's wrapper must not run in a child sharing the parent's memory. A zeroed
  // kernel action is the default action whatever the architecture's layout of it.
  const unsigned long byDefault[8] = {};
  for (int signo = 1; signo < NSIG; ++signo) {
    if (signo != SIGKILL && signo != SIGSTOP) syscall(SYS_rt_sigaction, signo, byDefault, nullptr, (NSIG - 1) / 8);
  }
  if (dup2(inputRead, STDIN_FILENO) < 0 || dup2(outputWrite, STDOUT_FILENO) < 0) _exit(1);
  // A fresh child never leads a group yet, so this cannot fail.
  if (ownSession) setsid();
#ifdef SYS_close_range
  if (syscall(SYS_close_range, 3U, ~0U, 0U) != 0)
#endif
  {
    for (int fd = 3; fd < limit; ++fd) close(fd);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execv(argv[0], argv);
  int error = errno;
  WriteAll(STDERR_FILENO, "execl: ");
  const char* reason = strerrordesc_np(error);
  WriteAll(STDERR_FILENO, reason ? reason : "unknown error");
  WriteAll(STDERR_FILENO, "\n");
  _exit(1);
}

// argv: program then its arguments; a null argument ends the list as it would for execl. vfork, not fork: copying
// the page tables of this large, many-threaded process (and the copy-on-write faults of every thread afterwards)
// cost far more than the child's own run.
pid_t Spawn(const char* const* args, int count, int* childInput, int* childOutput,
            const SpawnOptions& options = SpawnOptions()) {
  if (childInput) *childInput = -1;
  if (childOutput) *childOutput = -1;
  if (args[0] == nullptr) return -1;
  char* argv[10];
  int n = 0;
  for (; n < count && args[n] != nullptr; ++n) argv[n] = const_cast<char*>(args[n]);
  argv[n] = nullptr;

  int input[2];
  int output[2];
  if (pipe2(input, O_CLOEXEC) != 0) return -1;
  if (pipe2(output, O_CLOEXEC) != 0) {
    CloseQuietly(input[0]);
    CloseQuietly(input[1]);
    return -1;
  }
  if (!AboveStandard(&input[0]) || !AboveStandard(&output[1])) {
    for (int fd : {input[0], input[1], output[0], output[1]}) CloseQuietly(fd);
    return -1;
  }
  const int limit = DescriptorLimit();
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = vfork();
  if (pid == 0) RunChild(input[0], output[1], limit, options.ownSession, argv);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  close(input[0]);
  close(output[1]);
  if (pid < 0) {
    close(input[1]);
    close(output[0]);
    return -1;
  }
  if (childInput) {
    *childInput = input[1];
  } else {
    close(input[1]);
  }
  if (childOutput) {
    *childOutput = output[0];
  } else {
    close(output[0]);
  }
  return pid;
}

}  // namespace

pid_t SpawnWithPipes(const char* program, int* childInput, int* childOutput) {
  const char* args[] = {program};
  return Spawn(args, 1, childInput, childOutput);
}

pid_t SpawnWithPipes1Arg(const char* program, const char* arg1, int* childInput, int* childOutput) {
  const char* args[] = {program, arg1};
  return Spawn(args, 2, childInput, childOutput);
}

pid_t SpawnWithPipes3Args(const char* program, const char* arg1, const char* arg2, const char* arg3, int* childInput,
                          int* childOutput) {
  const char* args[] = {program, arg1, arg2, arg3};
  return Spawn(args, 4, childInput, childOutput);
}

pid_t SpawnWithPipes8Args(const char* program, const char* arg1, const char* arg2, const char* arg3, const char* arg4,
                          const char* arg5, const char* arg6, const char* arg7, const char* arg8, int* childInput,
                          int* childOutput, const SpawnOptions& options) {
  const char* args[] = {program, arg1, arg2, arg3, arg4, arg5, arg6, arg7, arg8};
  return Spawn(args, 9, childInput, childOutput, options);
}

int WaitChildExitCode(pid_t pid) {
  int status = 0;
  pid_t done;
  do {
    done = waitpid(pid, &status, 0);
  } while (done < 0 && errno == EINTR);
  if (done < 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int SyncHardwareClock() { return Env::Host().SyncHardwareClock() ? 0 : 1; }
