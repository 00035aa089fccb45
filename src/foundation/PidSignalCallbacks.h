// A process-wide registry of one callback per process id, called on SIGPROF for the receiving process.
// Records are added once and kept to the end of the process; the handler reads them without locking.
#pragma once

#include <sys/types.h>

typedef void (*PidSignalCallback)(int signal);

// Returns the callback already registered for pid (changing nothing), else installs the handler, adds the record
// and returns null.
PidSignalCallback RegisterPidSignalCallback(pid_t pid, PidSignalCallback callback);
// Calls the callback registered for the calling process with the signal number; nothing when there is none.
void PidSignalHandler(int signal);
