/*
 * Ends the process through a replaceable function kept in an atomic pointer, with std::exit as the
 * fallback.
 */
#include "foundation/FatalExit.h"

#include <atomic>
#include <cstdlib>

namespace {
std::atomic<FatalExitFunction> g_exitFunction{nullptr};
}

void SetFatalExitFunction(FatalExitFunction function) { g_exitFunction.store(function); }

void CallFatalExit(int status) {
  // Loaded once, so a concurrent reset to null cannot fall between the test and the call.
  FatalExitFunction function = g_exitFunction.load();
  if (function != nullptr) {
    function(status);
    return;
  }
  std::exit(status);
}
