// Runs outside programs with a pipe to their standard input and one from their standard output, and collects
// their exit status. The child gets none of the parent's other descriptors; its standard error stays the parent's.
#pragma once

// The one spawning routine: an argument vector, no shell. The program starts with the parent's working folder and
// environment, no signal blocked or ignored, and descriptors 0 to 2 only. It is started with vfork: the calling
// thread waits until the program runs (or fails to), the parent's other threads go on, and nothing of the
// parent's memory is copied.

#include <sys/types.h>

// How a child starts apart from its parent; the defaults start it as described above.
struct SpawnOptions {
  // The child leads a session and process group of its own (setsid): a signal a terminal sends to the parent's
  // group, as Ctrl-C does, does not reach it.
  bool ownSession = false;
};

// Each returns the child's process id, or -1 when no pipe or no child could be made. A program that cannot be
// executed still yields a child, which ends with status 1 after printing the "execl" error. Out pointers may be
// null: that end is closed. The caller reads the output to its end, closes its ends and calls WaitChildExitCode.
pid_t SpawnWithPipes(const char* program, int* childInput, int* childOutput);
pid_t SpawnWithPipes1Arg(const char* program, const char* arg1, int* childInput, int* childOutput);
pid_t SpawnWithPipes3Args(const char* program, const char* arg1, const char* arg2, const char* arg3, int* childInput,
                          int* childOutput);
pid_t SpawnWithPipes8Args(const char* program, const char* arg1, const char* arg2, const char* arg3, const char* arg4,
                          const char* arg5, const char* arg6, const char* arg7, const char* arg8, int* childInput,
                          int* childOutput, const SpawnOptions& options = SpawnOptions());

// Waits without limit for the child: its exit status, 128 + the signal number when a signal ended it, -1 when it
// is not a child of this process.
int WaitChildExitCode(pid_t pid);

// Asks the host-operation seam to write the system time to the hardware clock as UTC ("hwclock -w -u");
// 0 when it succeeded.
int SyncHardwareClock();
