/*
 * Returns the built-in product name unless a process-wide atomic pointer overrides it.
 */
#include "analysis/common/ProductName.h"

#include <atomic>

namespace {
constexpr const char* kProductName = "Curbwarden";
std::atomic<const char*> g_testProductName{nullptr};
}  // namespace

const char* GetProductName() {
  // Loaded once, so the null test and the result use the same pointer.
  const char* name = g_testProductName.load();
  return name != nullptr ? name : kProductName;
}

const char* GetOemVersion() { return ""; }

void SetProductNameForTesting(const char* name) { g_testProductName.store(name); }
