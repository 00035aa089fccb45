// The orderly end of the process: SIGTERM and SIGINT only set a flag and wake waiters through a pipe; the
// capture loop logs the signal and runs the ordered stop. SIGUSR1 is caught and ignored.
#pragma once

#include <csignal>

extern volatile sig_atomic_t TerminateRequested;
extern volatile sig_atomic_t TerminateSignalNumber;

namespace TerminateSignal {

// Installs the handlers (flags 0, empty mask) and makes the wake-up pipe. Safe to call again.
void Install();
// Sets the flag as the handler does (tests, and requests from inside the process).
void Request(int signo);
// Waits until a stop is requested or timeoutMs passed; true when a stop is requested.
bool WaitForRequest(int timeoutMs);
// Clears the flag (tests only: the running program never clears it).
void ResetForTests();

}  // namespace TerminateSignal
