/*
 * Keeps the registered builder table in one atomic pointer, so registering and looking up need no
 * lock.
 */
#include "core/StatusTagHooks.h"

#include <atomic>

namespace {
std::atomic<const StatusTagBuilders*> installed{nullptr};
}

void RegisterStatusTagBuilders(const StatusTagBuilders* builders) { installed.store(builders); }

const StatusTagBuilders* GetStatusTagBuilders() { return installed.load(); }
