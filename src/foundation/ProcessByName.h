// Finds and signals processes by their command name, as "/proc/<pid>/stat" shows it in parentheses.
// Names match exactly (no pattern); process 1 and this process are never signalled by name.
#pragma once

#include <sys/types.h>

// True when "/proc/<pid>/stat" exists and its command name is exactly name.
bool FindProcessByName(const char* name, pid_t pid);
// Sends signal to every other process of that name; true when at least one was signalled.
bool KillProcessesByName(const char* name, int signal);
// Signals the watcher processes by name, then this process itself; true.
bool KillWatcherProcesses(int signal);

// Removes every line holding "tesmarin=" from the watcher's configuration file, in place through
// ReplaceFileContents (mode kept, flushed). True when the file no longer holds one; false when it cannot be
// read or rewritten (it then stays as it was).
bool RemoveWatcherTesmarinEntry();
