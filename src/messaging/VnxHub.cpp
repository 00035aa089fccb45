/*
 * Keeps one hub pointer, null until set, for threads to share.
 */
#include <atomic>

#include "messaging/IVnxHub.h"

namespace {
std::atomic<IVnxHub*> registeredHub{nullptr};
}

void SetVnxHub(IVnxHub* hub) { registeredHub.store(hub); }

IVnxHub* GetVnxHub() { return registeredHub.load(); }
