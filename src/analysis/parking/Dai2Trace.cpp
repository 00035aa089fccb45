/*
 * Formats text into one shared buffer and keeps the first result as the module name; a mutex
 * guards both, and a static initialiser makes that first call.
 */
#include "analysis/parking/Dai2Trace.h"

#include <mutex>
#include <string>

#include "analysis/parking/ParkingTuning.h"
#include "foundation/Portability.h"

namespace {

std::mutex g_traceMutex;
char g_traceBuffer[512];
const std::string* g_moduleName = nullptr;  // lives until the process ends

// Sets the name before main() starts.
const bool g_named = (Dai2Trace(kParkingModuleName), true);

}  // namespace

const char* Dai2Trace(const char* format, int a, int b) {
  std::lock_guard<std::mutex> lock(g_traceMutex);
  FormatWithTwoInts(g_traceBuffer, sizeof(g_traceBuffer), format != nullptr ? format : "", a, b);
  // Never freed or replaced, so the pointer from Dai2ModuleName stays valid, even during static
  // destruction.
  if (g_moduleName == nullptr) g_moduleName = new std::string(g_traceBuffer);
  return g_traceBuffer;
}

const char* Dai2ModuleName() {
  std::lock_guard<std::mutex> lock(g_traceMutex);
  return g_moduleName != nullptr ? g_moduleName->c_str() : kParkingModuleName;
}
