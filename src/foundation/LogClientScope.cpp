/*
 * Keeps the current client in a thread-local string, which each scope replaces and later restores
 * from previous_.
 */
#include "foundation/LogClientScope.h"

#include <utility>

namespace {
thread_local std::string t_client;
}  // namespace

LogClientScope::LogClientScope(std::string client) : previous_(std::move(t_client)) { t_client = std::move(client); }

// Scopes must end in reverse order of creation, or a stale client returns.
LogClientScope::~LogClientScope() { t_client = std::move(previous_); }

const std::string& LogClientScope::Current() { return t_client; }
