// The one way the logs end the process after a fatal event (exit status 33), replaceable by tests.
// Callers write their row and release their locks before they call it.
#pragma once

// The exit status of a fatal event.
constexpr int kFatalExitStatus = 33;

using FatalExitFunction = void (*)(int status);
// Installs the exit function; null restores std::exit.
void SetFatalExitFunction(FatalExitFunction function);
// Calls the installed exit function with the status (std::exit unless a test replaced it).
void CallFatalExit(int status);
